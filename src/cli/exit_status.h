// Exit statuses of the utility. The report paths pass the snapshot operations' result codes on
// unchanged, so those statuses are the result codes (snapshot/records.h): kSnapshotUnreadable,
// kSnapshotErrorBase plus the error byte, kSnapshotPreparing.
#pragma once

#include "snapshot/records.h"

namespace cli_exit {

enum ExitStatus {
    kExitOk = 0,
    kExitDeviceError = 1,                 // the device could not be opened or identified
    kExitUsage = 2,                       // wrong arguments
    kExitEraseRejected = 8,               // the drive did not accept the erase record
    kExitBackupRejected = 11,             // ... the backup record
    kExitRecoveryRejected = 12,           // ... the recovery record
    kExitRefused = 13,                    // the drive is preparing the next backup, or no confirmation
    kExitPreparing = kSnapshotPreparing,  // state and time report: preparing the next backup
};

}  // namespace cli_exit
