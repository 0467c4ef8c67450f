// The operations of mk-library-check and the lines they print, shared with the unit test that
// runs the same calls on the simulated drive (tests/unit/kernel_tier_library_test.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <morrowkeep/erase/full_erase.h>
#include <morrowkeep/erase/security_erase.h>
#include <morrowkeep/vendor/catalogue.h>

namespace library_ops {

inline const char* truth(bool b) { return b ? "true" : "false"; }

// SMART READ DATA ends with a checksum byte that makes the 512 bytes sum to zero; a sector that
// was never written sums to zero as well, so it is told apart.
inline const char* smart_data(const unsigned char* data) {
    unsigned char sum = 0, any = 0;
    for (int i = 0; i < 512; ++i) {
        sum = static_cast<unsigned char>(sum + data[i]);
        any = static_cast<unsigned char>(any | data[i]);
    }
    if (!any) return "all zero";
    return sum == 0 ? "checksum ok" : "checksum wrong";
}

// Reads with read(2), not through the seam: real devices only.
inline void content(int fd) {
    std::vector<unsigned char> chunk(65536);
    unsigned long long total = 0, first_other = 0;
    unsigned char first = 0;
    bool alike = true;
    ssize_t n;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0) {
        if (total == 0) first = chunk[0];
        for (ssize_t i = 0; i < n && alike; ++i)
            if (chunk[i] != first) {
                alike = false;
                first_other = total + static_cast<unsigned long long>(i);
            }
        total += static_cast<unsigned long long>(n);
    }
    if (n < 0)
        std::printf("read failed after %llu bytes\n", total);
    else if (alike)
        std::printf("%llu bytes, every one %02Xh\n", total, first);
    else
        std::printf("%llu bytes, not all %02Xh: byte %llu differs\n", total, first, first_other);
}

inline int run(const char* op, int fd) {
    unsigned char buffer[512] = {};
    if (std::strcmp(op, "full-erase") == 0) {
        uint64_t last = 0;
        int r = FullErase(fd, &last);
        // The progress line has no line end of its own.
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
        std::printf("SMART_READ_DATA = %s, data %s\n", truth(ok), smart_data(buffer));
        return 0;
    }
    if (std::strcmp(op, "crypto-scramble-ext16") == 0) {
        std::printf("CryptoScrambleExt16 = %s\n", truth(CryptoScrambleExt16(fd, nullptr)));
        return 0;
    }
    if (std::strcmp(op, "write-microcode") == 0) {
        std::printf("WriteMicrocode = %s\n", truth(WriteMicrocode(fd, buffer, 1, 0, 512)));
        return 0;
    }
    if (std::strcmp(op, "content") == 0) {
        content(fd);
        return 0;
    }
    std::printf("unknown operation %s\n", op);
    return 2;
}

}  // namespace library_ops
