#include "erase/crypto_scramble.h"

#include "erase/erase_result.h"
#include "vendor/catalogue.h"

int DoCryptoScrambleExt(int fd) { return CryptoScrambleExt16(fd, nullptr) ? kEraseOk : kEraseCryptoScrambleFail; }
