// SPDX-License-Identifier: Apache-2.0
// scan: the machine's drives, found through sysfs and identified read-only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/drive_scan.h"

struct ScanResult {
    std::vector<ScannedDrive> drives;
    int status = 0;                   // kExitNoDevice when a drive found could not be opened or identified
    std::vector<std::string> errors;  // one per such drive
};

// Finds and identifies the drives; prints nothing.
ScanResult compute_scan();
std::string scan_text(const ScanResult& result);
nlohmann::json scan_json(const ScanResult& result);

// For the commands that read every drive when none is named: each drive scan finds, by its stable
// name where it has one (an NVMe controller by its namespace's by-id link). One that scan could not identify is named
// all the same, so that its failure is reported.
std::vector<std::string> discovered_devices();
