/*
 * Turns an erase result code into its status line: success at the Result level, each failure at
 * the Failure level.
 */
#include <morrowkeep/erase/erase_result.h>

#include <morrowkeep/device/library_output.h>

void PrintEraseStatus(int code) {
    const char* message = nullptr;
    switch (code) {
        case kEraseOk:
            // Success returns here, before the shared failure print below.
            out_printf(OutputLevel::Result, "%s has completed successfully!\t\t\t\t \n\n", "Secure Erase");
            return;
        case kEraseWriteFail: message = "Write file fail\n"; break;
        case kEraseOpenFail: message = "Open file error fail\n"; break;
        case kEraseSecurityFail: message = "Secure Erase has failed!\t\t\t\t\t\t\t\t \n"; break;
        case kEraseFrozen: message = "Security frozen\n"; break;
        case kEraseCryptoScrambleFail: message = "Instant Keychange has failed!\n"; break;
        default: return;
    }
    // Each message already ends in a newline, so "%s\n" leaves a blank line after it.
    out_printf(OutputLevel::Failure, "%s\n", message);
}
