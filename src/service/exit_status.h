// Exit statuses of morrowkeep-service. Scripts rely on them; the same table stands in the README
// and in morrowkeep-service(8). With --json the status is also inside the document.
#pragma once

namespace service_exit {

enum ServiceExit : int {
    kExitOk = 0,        // done; a report has nothing to flag
    kExitFailed = 1,    // the operation failed: the drive refused or a command did not go through
    kExitUsage = 2,     // wrong command line, or a command the device kind does not take
    kExitNoDevice = 3,  // device not found, not openable or not identified
    kExitInUse = 4,     // device in use: mounted, holds a mounted partition, swap, held by a driver;
                        // or another drive in the way of a re-initialisation (boot/burner code, same serial)
    kExitGuard = 5,     // a command that changes the drive was given without its guard flag
    kExitRejected = 6,  // image, settings or password file rejected (not a regular file, bad header)
    kExitConfig = 7,    // configuration unsafe or unreadable, or a needed setting is missing
    kExitFailing = 8,   // health: a drive reports itself failing (SMART verdict, an attribute at or
                        // below its threshold, an NVMe critical warning); every drive was read
};

}  // namespace service_exit

// Version of the JSON documents' layout; raised when a field changes meaning or goes.
constexpr int kJsonFormatVersion = 1;
