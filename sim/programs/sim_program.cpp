/*
 * Wraps a front end so each run loads the saved machine, sets its clock from the environment, and
 * saves it afterwards; 125 marks a simulator failure.
 */
#include "sim/programs/sim_program.h"

#include <cstdio>
#include <string>

#include "sim/model/machine.h"

int run_on_simulated_machine(int (*front_end)(int, char**), int argc, char** argv) {
    std::string error;
    time_t start;
    if (!sim::clock_from_env(&start, &error) || !sim::open_machine(sim::state_dir_from_env(), &error)) {
        std::fprintf(stderr, "morrowkeep-sim: %s\n", error.c_str());
        return 125;
    }
    sim::machine().set_clock(start);
    int status = front_end(argc, argv);
    // Flushed first so the program's output comes out before any save error.
    std::fflush(stdout);
    if (!sim::machine().save(&error)) {
        std::fprintf(stderr, "morrowkeep-sim: %s\n", error.c_str());
        return 125;
    }
    return status;
}
