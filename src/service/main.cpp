// morrowkeep-service on the real OS seam (device I/O and the clock; never the power calls).
#include "service/service.h"

int main(int argc, char** argv) { return morrowkeep_service_main(argc, argv); }
