// SPDX-License-Identifier: Apache-2.0
// The NVMe SMART / Health Information log (02h) decoded. Its counters are 128 bits wide and are
// kept exact; where a value does not fit in 64 bits, the 64-bit view saturates and says so.
// Threads: any thread; nothing here holds state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Counter128 {
    uint64_t low = 0, high = 0;

    bool fits64() const { return high == 0; }
    // The value, or UINT64_MAX when it does not fit.
    uint64_t saturated64() const { return high ? UINT64_MAX : low; }
    std::string decimal() const;
    double approximate() const;  // for metrics, which are floating point anyway
    // The value times `factor`; `exact` false (and the result all ones) when it overflows 128 bits.
    Counter128 times(uint32_t factor, bool* exact) const;
};

struct NvmeHealth {
    uint8_t critical_warning = 0;
    unsigned temperature_kelvin = 0;  // composite; 0 when the controller gives none
    unsigned available_spare = 0, spare_threshold = 0, percentage_used = 0;  // percent
    Counter128 data_units_read, data_units_written;                          // thousands of 512-byte units
    Counter128 host_read_commands, host_write_commands;
    Counter128 controller_busy_minutes;
    Counter128 power_cycles, power_on_hours, unsafe_shutdowns;
    Counter128 media_errors, error_log_entries;

    bool has_temperature() const { return temperature_kelvin != 0; }
    int temperature_celsius() const { return static_cast<int>(temperature_kelvin) - 273; }
};

NvmeHealth decode_nvme_health(const unsigned char* log);

// The critical warning bits (0..5) by name, e.g. "available_spare"; bits 6 and 7 are reserved.
struct CriticalWarningBit {
    unsigned bit;
    const char* name;
    const char* text;
};
const std::vector<CriticalWarningBit>& critical_warning_bits();
// The names of the bits set, reserved ones as "reserved_bit_6".
std::vector<std::string> critical_warning_names(uint8_t warning);

// Bytes in a data unit: one thousand 512-byte units.
constexpr uint32_t kNvmeDataUnitBytes = 512000;
