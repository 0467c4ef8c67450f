// The simulator's programs: a front end run on the simulated machine kept in MORROWKEEP_SIM_DIR.
#pragma once

// Loads the machine and starts its clock, runs `front_end`, saves the machine. Returns the front
// end's status, or 125 when the machine could not be loaded or saved; the simulator's own
// complaints go to standard error, marked as its own.
int run_on_simulated_machine(int (*front_end)(int, char**), int argc, char** argv);
