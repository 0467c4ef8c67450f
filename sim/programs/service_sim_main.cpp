// morrowkeep-service-sim: morrowkeep-service on the simulated machine kept in MORROWKEEP_SIM_DIR.
#include <cstdio>
#include <string>

#include "service/service.h"
#include "sim/model/machine.h"

int main(int argc, char** argv) {
    std::string error;
    time_t start;
    if (!sim::clock_from_env(&start, &error) || !sim::open_machine(sim::state_dir_from_env(), &error)) {
        std::fprintf(stderr, "morrowkeep-sim: %s\n", error.c_str());
        return 125;
    }
    sim::machine().set_clock(start);
    int status = morrowkeep_service_main(argc, argv);
    std::fflush(stdout);
    if (!sim::machine().save(&error)) {
        std::fprintf(stderr, "morrowkeep-sim: %s\n", error.c_str());
        return 125;
    }
    return status;
}
