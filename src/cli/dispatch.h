// After the identity lines: the selected snapshot action or report.
#pragma once

#include "cli/options.h"

// Returns the exit status.
int run_selection(int fd, const Selection& selection);
