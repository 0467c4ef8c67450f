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
