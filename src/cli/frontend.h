// The command-line front end: banner, arguments, device opening, identity display, then the
// selected snapshot action or report.
#pragma once

// The whole utility; returns the process exit status. Output goes to standard output, the
// backup confirmation is read from standard input.
int morrowkeep_main(int argc, char** argv);
