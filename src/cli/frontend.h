// The command-line front end: banner, arguments, device opening, identity display, then the
// selected snapshot action or report.
#pragma once

#include "snapshot/channel.h"  // bnvme_dev, set here and read by the channel

// The device path from the command line; room for 19 characters.
extern char gdrvName[20];

// The whole utility; returns the process exit status. Output goes to standard output, the
// backup confirmation is read from standard input.
int morrowkeep_main(int argc, char** argv);
