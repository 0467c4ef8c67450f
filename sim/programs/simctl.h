// morrowkeep-simctl: sets up the simulated machine and reads it back.
#pragma once

#include <ostream>
#include <string>

namespace sim {

// Runs one simctl command on the machine kept in `dir`. Returns the exit status.
int simctl(int argc, char** argv, const std::string& dir, std::ostream& out, std::ostream& err);

}  // namespace sim
