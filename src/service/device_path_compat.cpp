// The device path global that the firmware flows read. Until it moves out of the utility's front
// end (cli/frontend.cpp) into the device layer, it is defined here so that this program does not
// link the utility's front end, and with it the restart calls. Remove once device/device_path.cpp
// defines it.
#include "cli/frontend.h"

char gdrvName[20];
