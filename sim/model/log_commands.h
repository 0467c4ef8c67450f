// SPDX-License-Identifier: Apache-2.0
// The command codes by which the simulated drives' SMART data and log pages are read, and the
// little-endian byte order of their fields: shared by the health, self-test and error-log files.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint8_t kSmart = 0xB0;       // ATA SMART: the subcommand in FEATURE
constexpr uint8_t kReadLog = 0xD5;     // SMART READ LOG: the log in LBA low
constexpr uint8_t kGetLogPage = 0x02;  // NVMe admin Get Log Page: the log in CDW10 bits 7:0

// `v` as `bytes` little-endian bytes at `p` (at most 8).
inline void put_le(uint8_t* p, int bytes, uint64_t v) {
    for (int i = 0; i < bytes && i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace sim
