// Loading the burner code into the program RAM of a controller in boot code, and starting it.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

// Loads FW.BIN's burner code (and I-code, through the copy engine), verifies it, jumps and
// checks that the drive now runs burner code. 1 on success, 0 otherwise. Leaves gdrvName_new
// and the mode flags describing the drive after the jump.
int ISPProgPRAM(int fd);
