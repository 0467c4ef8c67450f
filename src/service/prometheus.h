// The node exporter's textfile format for the snapshot state of a set of devices.
#pragma once

#include <string>
#include <vector>

#include "service/snapshot_report.h"

struct DeviceSample {
    std::string device, model, serial, firmware;
    SnapshotReport snapshot;
};

// The exposition text: HELP and TYPE for each metric, one sample per device.
std::string prometheus_text(const std::vector<DeviceSample>& samples);
// Replaces `path` with `text` atomically: a temporary file in the same folder, flushed, renamed.
// False with `error` set when that failed; `path` then is as it was.
bool replace_file_atomically(const std::string& path, const std::string& text, std::string* error);
