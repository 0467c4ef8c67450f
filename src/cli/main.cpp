// The installed utility: the front end on the real OS seam.
#include "cli/frontend.h"

int main(int argc, char** argv) { return morrowkeep_main(argc, argv); }
