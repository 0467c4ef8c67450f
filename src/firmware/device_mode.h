// Which code the controller runs, told by the first three characters of its firmware revision,
// and the scan that finds the drive again after it restarted on other code.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

#include <string>
#include <vector>

// At most one is set after a classification.
extern int m_ROMMode;   // normal code: "SFP" or "S9F"
extern int m_BootMode;  // boot code: "S9R"
extern int m_BurnMode;  // burner code: "S9B"

// The node where the scan last found the drive; the flows reopen the drive through it.
extern char gdrvName_new[20];

// Identifies the drive behind `fd`, prints "FW:" and its revision and sets the mode flags. A
// drive that does not answer leaves the flags as they were. With a pin (gPinnedSerial), another
// drive clears the flags and gdrvName_new, after a line that says so.
void Check_Tarvik_device(int fd);

// Scans /dev/sda to /dev/sdy and stops at the first node in boot or burner code; sets the mode
// flags and gdrvName_new from the node it stopped at (or the last that answered). Prints nothing.
// Neither argument is used: callers pass the descriptor and the stage they expect.
// With a pin (gPinnedSerial) only nodes holding the pinned drive count (during a run from boot
// code also one answering with NEW_serial, which that run writes into the info block); when it answers at no
// node, or at more than one, the flags and gdrvName_new are cleared: the drive is lost and the
// flow's next open fails before it sends anything.
void Check_Tarvik_device_path(int fd, int expected);

// The nodes of the scan's range, `target` left out, that a scan for the drive at `target` could
// land on: a drive in boot or burner code, or one holding the pinned serial number or NEW_serial
// (which a run from boot code gives the drive). Sends IDENTIFY only and changes no flag.
std::vector<std::string> Tarvik_nodes_in_the_way(const char* target);
