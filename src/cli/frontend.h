// The command-line front end: banner, arguments, device opening, identity display, then the
// selected snapshot action or report.
#pragma once

// The device path from the command line; room for 19 characters.
extern char gdrvName[20];
// 1 when the device path names an NVMe device: the snapshot channel then uses its NVMe form.
extern unsigned char bnvme_dev;

// The whole utility; returns the process exit status. Output goes to standard output, the
// backup confirmation is read from standard input.
int morrowkeep_main(int argc, char** argv);
