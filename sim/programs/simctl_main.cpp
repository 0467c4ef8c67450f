/*
 * Runs simctl on the environment's state directory with the standard streams.
 */
#include <iostream>

#include "sim/model/machine.h"
#include "sim/programs/simctl.h"

int main(int argc, char** argv) { return sim::simctl(argc, argv, sim::state_dir_from_env(), std::cout, std::cerr); }
