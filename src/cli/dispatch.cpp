#include "cli/dispatch.h"

#include "cli/exit_status.h"

int run_selection(int, const Selection&) { return kExitOk; }
