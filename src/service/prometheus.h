// The node exporter's textfile format for the snapshot state of a set of devices.
#pragma once

#include <string>
#include <vector>

#include "service/snapshot_report.h"
#include "service/write_all.h"

struct DeviceSample {
    std::string device, model, serial, firmware;
    SnapshotReport snapshot;
};

// The exposition text: HELP and TYPE for each metric, one sample per device.
std::string prometheus_text(const std::vector<DeviceSample>& samples);
