// Writing the normal code into the flash of a controller that runs burner code, and starting it.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

// Writes FW.BIN's normal code (header, common and bank sections), reads it back, jumps, reopens
// the drive through gdrvName_new and checks that it runs normal code. 1 on success, 0 otherwise.
int ISPProgFlash(int fd);
