/*
 * Maps CryptoScrambleExt16's success to kEraseOk and its failure to kEraseCryptoScrambleFail.
 */
#include <morrowkeep/erase/crypto_scramble.h>

#include <morrowkeep/erase/erase_result.h>
#include <morrowkeep/vendor/catalogue.h>

int DoCryptoScrambleExt(int fd) { return CryptoScrambleExt16(fd, nullptr) ? kEraseOk : kEraseCryptoScrambleFail; }
