// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/health/nvme_health.h>

#include <algorithm>

#include <morrowkeep/device/byte_order.h>

namespace {

using u128 = unsigned __int128;

// Joins the halves into one 128-bit value; narrow below splits it back.
u128 wide(const Counter128& c) { return static_cast<u128>(c.high) << 64 | c.low; }

Counter128 narrow(u128 v) {
    Counter128 c;
    c.low = static_cast<uint64_t>(v);
    c.high = static_cast<uint64_t>(v >> 64);
    return c;
}

// Sixteen little-endian bytes, the low 64 bits first.
Counter128 read128(const unsigned char* p) {
    Counter128 c;
    c.low = static_cast<uint64_t>(get_le32(p)) | static_cast<uint64_t>(get_le32(p + 4)) << 32;
    c.high = static_cast<uint64_t>(get_le32(p + 8)) | static_cast<uint64_t>(get_le32(p + 12)) << 32;
    return c;
}

}  // namespace

// Digits come out least significant first and are then reversed; the do-while gives "0" for zero.
std::string Counter128::decimal() const {
    u128 v = wide(*this);
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// The high half is scaled by 2 to the 64; above 2 to the 53 the result is rounded.
double Counter128::approximate() const { return static_cast<double>(high) * 18446744073709551616.0 + low; }

Counter128 Counter128::times(uint32_t factor, bool* exact) const {
    u128 v = wide(*this);
    u128 all = ~static_cast<u128>(0);
    // Overflow is tested by division before multiplying; a factor of 0 skips the test and gives an
    // exact 0. Example: 2 to the 120 times 512000 overflows and returns all ones.
    if (factor && v > all / factor) {
        *exact = false;
        return narrow(all);
    }
    *exact = true;
    return narrow(v * factor);
}

// Fixed offsets of the log page: the temperature is a 16-bit little-endian word at byte 1, and the
// counters take 16 bytes each from byte 32.
NvmeHealth decode_nvme_health(const unsigned char* log) {
    NvmeHealth h;
    h.critical_warning = log[0];
    h.temperature_kelvin = get_le16(log + 1);
    h.available_spare = log[3];
    h.spare_threshold = log[4];
    h.percentage_used = log[5];
    h.data_units_read = read128(log + 32);
    h.data_units_written = read128(log + 48);
    h.host_read_commands = read128(log + 64);
    h.host_write_commands = read128(log + 80);
    h.controller_busy_minutes = read128(log + 96);
    h.power_cycles = read128(log + 112);
    h.power_on_hours = read128(log + 128);
    h.unsafe_shutdowns = read128(log + 144);
    h.media_errors = read128(log + 160);
    h.error_log_entries = read128(log + 176);
    return h;
}

const std::vector<CriticalWarningBit>& critical_warning_bits() {
    // Each entry's index equals its bit, which critical_warning_names relies on when it indexes by
    // bit.
    static const std::vector<CriticalWarningBit> bits = {
        {0, "available_spare", "available spare below its threshold"},
        {1, "temperature", "temperature beyond a threshold"},
        {2, "reliability", "NVM subsystem reliability degraded"},
        {3, "read_only", "media placed in read-only mode"},
        {4, "volatile_memory_backup", "volatile memory backup failed"},
        {5, "persistent_memory_region", "persistent memory region read-only or unreliable"},
    };
    return bits;
}

std::vector<std::string> critical_warning_names(uint8_t warning) {
    std::vector<std::string> names;
    // Example: 0x81 gives "available_spare" and "reserved_bit_7".
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(warning & (1u << bit))) continue;
        if (bit < critical_warning_bits().size())
            names.push_back(critical_warning_bits()[bit].name);
        else
            names.push_back("reserved_bit_" + std::to_string(bit));
    }
    return names;
}
