// morrowkeep-service as a whole: parse the command line, run one command, return the exit status.
// Both programs (real seam, simulated seam) call it.
#pragma once

int morrowkeep_service_main(int argc, char** argv);
