// The node exporter's textfile format for the state of a set of devices: one info series carrying
// each device's identity, every other series labelled by the device alone, so that a firmware
// update changes the info series only and graphs and alerts go on across it.
#pragma once

#include <string>
#include <vector>

#include <morrowkeep/health/drive_health.h>
#include "service/snapshot_report.h"
#include "service/write_all.h"

struct DeviceSample {
    std::string device, interface, model, serial, firmware;
    bool opened = false;  // identified: the info series is there
    SnapshotReport snapshot;
    DriveHealth health;
};

// The exposition text: HELP and TYPE for each metric, one sample per device where it has a value,
// then the run's own success and duration.
std::string prometheus_text(const std::vector<DeviceSample>& samples, bool scrape_success, double duration_seconds);
