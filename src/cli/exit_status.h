// Exit statuses of the utility.
#pragma once

enum ExitStatus {
    kExitOk = 0,
    kExitDeviceError = 1,  // the device could not be opened or identified
    kExitUsage = 2,        // wrong arguments
};
