// SPDX-License-Identifier: Apache-2.0
// Reading a drive's health: on SATA the SMART verdict (RETURN STATUS), attributes and thresholds;
// on NVMe the SMART / Health log. Read-only: nothing here changes the drive.
// Threads: on the caller's thread, one synchronous command at a time per drive; a table may be shared to read.
#pragma once

#include <string>
#include <vector>

#include <morrowkeep/health/drive_table.h>
#include <morrowkeep/health/error_log.h>
#include <morrowkeep/health/nvme_health.h>
#include <morrowkeep/health/self_test.h>
#include <morrowkeep/health/smart_attributes.h>

struct DriveHealth {
    bool nvme = false;
    // Everything was read. When false, `failure` says which command failed and why.
    bool read = false;
    std::string failure;
    // Read, but not all of it can be trusted; or an old-age attribute at or below its threshold.
    std::vector<std::string> warnings;
    // SATA.
    SmartVerdict verdict = SmartVerdict::Unknown;
    SmartAttributes smart;
    // NVMe.
    NvmeHealth log;
    // Both: the drive's self-test log, read after the rest (read false where it was not).
    SelfTestLog self_tests;
    // Both: the drive's log of failed commands, read after the rest (read false where it was not).
    ErrorLog errors;

    // The drive reports itself failing: its SMART verdict, a pre-failure attribute at or below its
    // threshold, or a critical warning. Only meaningful when `read`.
    bool failing() const;
    // Why, one short phrase each ("SMART verdict FAILING", "attribute 5 Reallocated_Sector_Ct at or
    // below its threshold", "critical warning: available spare below its threshold").
    std::vector<std::string> failing_reasons() const;

    // The values both kinds share; false where the drive gives none.
    bool temperature_celsius(int* celsius) const;
    bool power_on_hours(uint64_t* hours) const;
};

// `fd` is the drive's node, open; `model` picks the drive table's names. The failure texts come
// from the command outcome of the command that failed.
DriveHealth read_ata_health(int fd, const DriveTable& table, const std::string& model);
DriveHealth read_nvme_health(int fd);
