// Puts a program that was built against the installed library, and knows nothing of the
// simulator, on the simulated machine: linked in front of the simulated seam, this opens the
// machine of MORROWKEEP_SIM_DIR before main and saves it when the program exits, as
// morrowkeep-sim's own main does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/model/machine.h"

namespace {

void save_machine() {
    std::string error;
    std::fflush(stdout);
    if (!sim::machine().save(&error)) {
        std::fprintf(stderr, "sim_machine_start: %s\n", error.c_str());
        std::_Exit(125);
    }
}

struct MachineStart {
    MachineStart() {
        std::string error;
        time_t start;
        if (!sim::clock_from_env(&start, &error) || !sim::open_machine(sim::state_dir_from_env(), &error)) {
            std::fprintf(stderr, "sim_machine_start: %s\n", error.c_str());
            std::_Exit(125);
        }
        sim::machine().set_clock(start);
        std::atexit(save_machine);
    }
};

const MachineStart machine_start;

}  // namespace
