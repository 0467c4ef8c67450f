// SPDX-License-Identifier: Apache-2.0
// A SATA drive's SMART attributes: the READ DATA and READ THRESHOLDS sectors decoded and joined by
// attribute id, with names from the drive table.
// Threads: any thread; nothing here holds state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <morrowkeep/health/drive_table.h>

struct SmartAttribute {
    unsigned id = 0;
    std::string name;
    uint16_t flags = 0;
    unsigned value = 0, worst = 0, threshold = 0;
    uint64_t raw = 0;            // 48 bits
    bool has_threshold = false;  // the thresholds sector names this id

    bool prefailure() const { return (flags & 0x0001) != 0; }
    // A threshold of 0 means the attribute never fails.
    bool failing_now() const { return threshold != 0 && value <= threshold; }
    bool failed_in_past() const { return threshold != 0 && worst <= threshold; }
};

struct SmartAttributes {
    unsigned revision = 0;
    std::vector<SmartAttribute> attributes;  // in table order, empty slots left out
    bool data_checksum_ok = false;
    bool thresholds_checksum_ok = false;
    // Picked out: degrees Celsius (attribute 194, else 190) and hours (attribute 9).
    bool has_temperature = false;
    int temperature_celsius = 0;
    bool has_power_on_hours = false;
    uint64_t power_on_hours = 0;

    bool any_failing_now() const;
    bool any_failed_in_past() const;
};

// Decodes the two 512-byte sectors; `thresholds` may be null (no threshold known).
SmartAttributes decode_smart_attributes(const unsigned char* data, const unsigned char* thresholds,
                                        const DriveTable& table, const std::string& model);

// True when the 512 bytes add up to 0 modulo 256.
bool smart_sector_checksum_ok(const unsigned char* sector);

// SMART RETURN STATUS's LBA mid / high: 4Fh / C2h the drive passes, F4h / 2Ch a threshold is
// exceeded; anything else is no verdict.
enum class SmartVerdict { Passed, Failing, Unknown };
SmartVerdict smart_verdict_from_lba(uint64_t lba);
const char* smart_verdict_name(SmartVerdict v);  // "PASSED", "FAILING", "UNKNOWN"
