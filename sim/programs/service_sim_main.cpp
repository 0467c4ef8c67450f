// morrowkeep-service-sim: morrowkeep-service on the simulated machine kept in MORROWKEEP_SIM_DIR.
#include "service/service.h"
#include "sim/programs/sim_program.h"

int main(int argc, char** argv) { return run_on_simulated_machine(morrowkeep_service_main, argc, argv); }
