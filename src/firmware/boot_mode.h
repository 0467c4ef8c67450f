// Switching the controller between its codes: the forced switch into boot mode and the jump
// command with its wait for the drive to come back.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

// Writes the two boot-request words (firmware/settings.h) and jumps: a drive on its normal code
// restarts in boot code. True when the jump found it again.
bool ForceToBoot_ATA(int fd);

// Sends the jump command, waits for the drive and rescans; `expected` goes to the scan.
bool ISPJumpMode(int fd, int expected);
