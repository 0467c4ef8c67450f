// Fault injection: which commands the kernel refuses, the drive ends with an error, or that run
// into the time-out, by command name or by their place among the commands the drive was sent.
#pragma once

#include <string>

#include "sim/model/machine.h"

namespace sim {

enum class Fault { None, Refuse, Fail, Timeout };

// Counts one more command submitted to the drive and tells what happens to it.
Fault next_fault(Drive& drive, const std::string& command_name);

}  // namespace sim
