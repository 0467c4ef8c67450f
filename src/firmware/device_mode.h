// Which code the controller runs, told by the first three characters of its firmware revision,
// and the scan that finds the drive again after it restarted on other code.
#pragma once

// At most one is set after a classification.
extern int m_ROMMode;   // normal code: "SFP" or "S9F"
extern int m_BootMode;  // boot code: "S9R"
extern int m_BurnMode;  // burner code: "S9B"

// The node where the scan last found the drive; the flows reopen the drive through it.
extern char gdrvName_new[20];

// Identifies the drive behind `fd`, prints "FW:" and its revision and sets the mode flags. A
// drive that does not answer leaves the flags as they were.
void Check_Tarvik_device(int fd);

// Scans /dev/sda to /dev/sdy and stops at the first node in boot or burner code; sets the mode
// flags and gdrvName_new from the node it stopped at (or the last that answered). Prints nothing.
// Neither argument is used: callers pass the descriptor and the stage they expect.
void Check_Tarvik_device_path(int fd, int expected);
