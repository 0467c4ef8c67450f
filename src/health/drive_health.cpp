// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/health/drive_health.h>

#include "device/ata_return.h"
#include <morrowkeep/device/command_outcome.h>
#include <morrowkeep/device/nvme_passthru.h>
#include <morrowkeep/vendor/catalogue.h>

// Built on failing_reasons, so the two never disagree; with `read` false the list is empty and
// this is false.
bool DriveHealth::failing() const { return !failing_reasons().empty(); }

std::vector<std::string> DriveHealth::failing_reasons() const {
    std::vector<std::string> reasons;
    if (!read) return reasons;
    // NVMe drives have no verdict or attributes here: only the critical warning byte counts.
    if (nvme) {
        for (const CriticalWarningBit& b : critical_warning_bits())
            if (log.critical_warning & (1u << b.bit)) reasons.push_back(std::string("critical warning: ") + b.text);
        // Bits 6 and 7 have no entry in critical_warning_bits, so they are named by number; 0x41
        // gives the available-spare reason and "critical warning: reserved bit 6".
        for (unsigned bit = 6; bit < 8; ++bit)
            if (log.critical_warning & (1u << bit))
                reasons.push_back("critical warning: reserved bit " + std::to_string(bit));
        return reasons;
    }
    if (verdict == SmartVerdict::Failing) reasons.push_back("SMART verdict FAILING");
    // An old-age attribute at its threshold is advisory (a warning), as ATA defines it: only a
    // pre-failure one means the drive is failing.
    for (const SmartAttribute& a : smart.attributes)
        if (a.failing_now() && a.prefailure())
            reasons.push_back("attribute " + std::to_string(a.id) + " " + a.name + " at or below its threshold");
    return reasons;
}

// On NVMe a composite temperature of 0 K means none (has_temperature), so the Kelvin conversion
// never runs on it.
bool DriveHealth::temperature_celsius(int* celsius) const {
    if (nvme) {
        if (!log.has_temperature()) return false;
        *celsius = log.temperature_celsius();
        return true;
    }
    if (!smart.has_temperature) return false;
    *celsius = smart.temperature_celsius;
    return true;
}

// On NVMe the counter is always present; above 64 bits it saturates to UINT64_MAX rather than
// wrapping.
bool DriveHealth::power_on_hours(uint64_t* hours) const {
    if (nvme) {
        *hours = log.power_on_hours.saturated64();
        return true;
    }
    if (!smart.has_power_on_hours) return false;
    *hours = smart.power_on_hours;
    return true;
}

namespace {

// Text of the outcome recorded for the latest command; each reader clears that outcome first, so
// this names one of its own commands.
std::string failure_text() { return command_failure_text(last_command_failure()); }

}  // namespace

DriveHealth read_ata_health(int fd, const DriveTable& table, const std::string& model) {
    DriveHealth h;
    clear_last_command_outcome();
    AtaReturnRegisters registers;
    // Commands run in the order RETURN STATUS, READ DATA, READ THRESHOLD DATA; the first to fail
    // stops the read with `read` false and the rest of `h` at its defaults.
    if (!SMART_RETURN_STATUS(fd, &registers)) {
        h.failure = failure_text();
        return h;
    }
    h.verdict = registers.present ? smart_verdict_from_lba(registers.lba) : SmartVerdict::Unknown;
    // An unknown verdict only warns; the attributes are still read.
    if (h.verdict == SmartVerdict::Unknown)
        h.warnings.push_back(registers.present ? "SMART RETURN STATUS: the drive gave no verdict"
                                               : "SMART RETURN STATUS: the registers did not come back");
    unsigned char data[512] = {}, thresholds[512] = {};
    if (!SMART_READ_DATA(fd, data)) {
        h.failure = failure_text();
        return h;
    }
    if (!SMART_READ_THRESHOLD_DATA(fd, thresholds)) {
        h.failure = failure_text();
        return h;
    }
    h.smart = decode_smart_attributes(data, thresholds, table, model);
    // A bad data checksum makes the whole read fail, while a bad thresholds checksum below only
    // warns.
    if (!h.smart.data_checksum_ok) {
        h.failure = "SMART READ DATA: the data's checksum does not match";
        return h;
    }
    if (!h.smart.thresholds_checksum_ok) h.warnings.push_back("SMART READ THRESHOLDS: the checksum does not match");
    // Mirror of failing_reasons: an attribute at its threshold lands here when old-age and among
    // the failing reasons when pre-failure, never in both.
    for (const SmartAttribute& a : h.smart.attributes)
        if (a.failing_now() && !a.prefailure())
            h.warnings.push_back("attribute " + std::to_string(a.id) + " " + a.name +
                                 " at or below its threshold (old-age: advisory, not a failure)");
    // self_tests and errors are not read here and keep their defaults.
    h.read = true;
    return h;
}

DriveHealth read_nvme_health(int fd) {
    DriveHealth h;
    h.nvme = true;
    clear_last_command_outcome();
    unsigned char log[512] = {};
    if (nvme_smart_log(fd, log) != 0) {
        h.failure = failure_text();
        return h;
    }
    h.log = decode_nvme_health(log);
    h.read = true;
    return h;
}
