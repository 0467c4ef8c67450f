// mk-library-check OPERATION DEVICE (kernel tier guest only): one call of the maintenance library
// on a real kernel, through the real device seam and a host seam that cannot restart. Prints the
// library's own lines, then the call's result on a line of its own.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "erase/full_erase.h"
#include "erase/security_erase.h"
#include "guest_guard.h"
#include "sys/sys.h"
#include "vendor/catalogue.h"

namespace {

// SMART READ DATA ends with a checksum byte that makes the 512 bytes sum to zero.
bool smart_checksum_ok(const unsigned char* data) {
    unsigned char sum = 0;
    for (int i = 0; i < 512; ++i) sum = static_cast<unsigned char>(sum + data[i]);
    return sum == 0;
}

int run(const char* op, int fd) {
    unsigned char buffer[512] = {};
    if (std::strcmp(op, "full-erase") == 0) {
        uint64_t last = 0;
        int r = FullErase(fd, &last);
        std::printf("\nFullErase = %d, lastSector = %llu\n", r, static_cast<unsigned long long>(last));
        return 0;
    }
    if (std::strcmp(op, "total-lba") == 0) {
        std::printf("getTotalLBA = %llu\n", static_cast<unsigned long long>(getTotalLBA(fd)));
        return 0;
    }
    if (std::strcmp(op, "security-erase") == 0) {
        int r = SecurityErase(fd);
        std::printf("SecurityErase = %d\n", r);
        return 0;
    }
    if (std::strcmp(op, "smart-read-data") == 0) {
        bool ok = SMART_READ_DATA(fd, buffer);
        std::printf("SMART_READ_DATA = %d, checksum %s\n", ok ? 1 : 0, smart_checksum_ok(buffer) ? "ok" : "wrong");
        return 0;
    }
    if (std::strcmp(op, "crypto-scramble-ext16") == 0) {
        std::printf("CryptoScrambleExt16 = %d\n", CryptoScrambleExt16(fd, nullptr) ? 1 : 0);
        return 0;
    }
    if (std::strcmp(op, "write-microcode") == 0) {
        std::printf("WriteMicrocode = %d\n", WriteMicrocode(fd, buffer, 1, 0, 512) ? 1 : 0);
        return 0;
    }
    std::printf("unknown operation %s\n", op);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !inside_kernel_tier_guest()) return 2;
    int fd = sys_open(argv[2], O_RDWR);
    if (fd < 0) {
        std::printf("cannot open %s\n", argv[2]);
        return 1;
    }
    int status = run(argv[1], fd);
    std::fflush(stdout);
    sys_close(fd);
    return status;
}
