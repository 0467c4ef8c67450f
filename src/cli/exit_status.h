// Exit statuses of the utility. The report paths pass the snapshot operations' result codes on
// unchanged, so those statuses are the result codes.
#pragma once

#include "snapshot/records.h"

enum ExitStatus {
    kExitOk = 0,
    kExitDeviceError = 1,       // the device could not be opened or identified
    kExitUsage = 2,             // wrong arguments
    kExitEraseRejected = 8,     // the drive did not accept the erase record
    kExitBackupRejected = 11,   // ... the backup record
    kExitRecoveryRejected = 12,  // ... the recovery record
    kExitRefused = 13,          // the drive is preparing the next backup, or no confirmation
    kExitUnreadable = kSnapshotUnreadable,  // a report could not read its record, or no tag
    kExitErrorByteFirst = kSnapshotErrorBase + 1,  // error-code report: error bytes 1..7
    kExitErrorByteLast = kSnapshotErrorBase + 7,
    kExitPreparing = kSnapshotPreparing,  // state and time report: preparing the next backup
};
