// What a command's file includes: its runner takes the parsed options and the run's output, and
// returns the exit status. The runners are declared beside their rows in command_table.cpp.
#pragma once

#include "service/cli.h"
#include "service/output.h"
