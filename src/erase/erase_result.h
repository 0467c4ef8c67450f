// Result codes of the erase library and the status message of each.
// Threads: any thread; PrintEraseStatus prints through the library's output hook.
#pragma once

enum : int {
    kEraseOk = 0,
    kEraseWriteFail = 2,
    kEraseOpenFail = 4,  // also: the device size can't be read, or is 0
    kEraseSecurityFail = 8,
    kEraseFrozen = 9,
    kEraseCryptoScrambleFail = 10,
};

// Prints the status message of `code` (nothing for codes without one).
void PrintEraseStatus(int code);
