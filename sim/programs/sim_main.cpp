// morrowkeep-sim: the utility's own front end on the simulated machine kept in MORROWKEEP_SIM_DIR.
#include "cli/frontend.h"
#include "sim/programs/sim_program.h"

int main(int argc, char** argv) { return run_on_simulated_machine(morrowkeep_main, argc, argv); }
