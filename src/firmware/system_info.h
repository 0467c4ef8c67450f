// The controller's system-information block and the capacities derived from it.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

#include <cstdint>

extern uint32_t m_PhysicalSize;  // MiB
extern uint32_t m_LogicalSize;   // MiB
extern int gSLC;                 // bit 3 of the flags byte; SetInfoBlk also sets it

// Reads the system information and sets the three values above; 1 on success, 0 otherwise.
int ReadSystemInfo(int fd);
