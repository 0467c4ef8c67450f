// SPDX-License-Identifier: Apache-2.0
// health: each drive's own view of its health, read-only. SATA: the SMART verdict, the attributes
// with their thresholds and names; NVMe: the SMART / Health log. The result is computed without
// printing anything; one text and one JSON renderer print it. status reads the same per drive.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <morrowkeep/health/drive_health.h>
#include <morrowkeep/health/drive_table.h>
#include "service/cli.h"
#include "service/output.h"

// One device named on the command line.
struct HealthReport {
    std::string device;   // as named
    int open_status = 0;  // kExitOk, or why it could not be opened (`error`)
    std::string error;
    nlohmann::json identity;  // identity_json of the opened device
    std::string model, serial;
    DriveHealth health;
    // This device's own exit status: why it could not be opened, kExitFailed when its health was
    // not read, kExitFailing when it reports itself failing, else kExitOk.
    int status = 0;
};

struct HealthResult {
    std::vector<HealthReport> devices;
    std::vector<std::string> table_warnings;  // bad lines of the drive tables
    int status = 0;
    bool discovered = false;  // no device named: the drives scan found
};

// The built-in table, then the administrator's (`path`; a missing file is fine unless `given`).
// False with `error` set when a given table cannot be read; bad lines go to `warnings`.
bool load_drive_tables(const std::string& path, bool given, DriveTable* table, std::vector<std::string>* warnings,
                       std::string* error);
// The health of an opened drive.
DriveHealth read_device_health(int fd, bool nvme, const DriveTable& table, const std::string& model);

// Reads every device named, or, none named, every drive scan finds. The status: the first device's
// error status in the order read (a command that failed says more than a verdict), else
// kExitFailing when one reports itself failing, else kExitOk. Each device's own status is in its
// report, so that a failing drive beside one that could not be read is still seen.
HealthResult compute_health(const Options& options, const DriveTable& table);
std::string health_text(const HealthReport& report);
nlohmann::json health_json(const DriveHealth& health);
// The verdict alone, for status: read, failing and why (the values are in its metrics).
nlohmann::json health_summary_json(const DriveHealth& health);
void render_health_text(const HealthResult& result, Output& out);
void render_health_json(const HealthResult& result, Output& out);
