// identify and status: reads only (IDENTIFY / Identify and the snapshot receive commands).
#include <string>
#include <vector>

#include "service/commands.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "service/prometheus.h"
#include "service/snapshot_report.h"

namespace {

nlohmann::json security_json(const AtaIdentifyData& id) {
    nlohmann::json j = {
        {"supported", id.security_bit(AtaIdentifyData::kSecuritySupported)},
        {"enabled", id.security_bit(AtaIdentifyData::kSecurityEnabled)},
        {"locked", id.security_bit(AtaIdentifyData::kSecurityLocked)},
        {"frozen", id.security_bit(AtaIdentifyData::kSecurityFrozen)},
        {"count_expired", id.security_bit(AtaIdentifyData::kSecurityCountExpired)},
        {"enhanced_erase_supported", id.security_bit(AtaIdentifyData::kSecurityEnhancedEraseSupported)},
    };
    for (bool enhanced : {false, true}) {
        unsigned minutes = id.erase_time_minutes(enhanced);
        nlohmann::json e = nullptr;
        if (minutes) e = {{"minutes", minutes}, {"at_least", id.erase_time_is_lower_bound(enhanced)}};
        j[enhanced ? "enhanced_erase_estimate" : "erase_estimate"] = e;
    }
    return j;
}

std::string estimate_text(const AtaIdentifyData& id, bool enhanced) {
    unsigned minutes = id.erase_time_minutes(enhanced);
    if (!minutes) return "not given";
    return (id.erase_time_is_lower_bound(enhanced) ? "more than " : "") + std::to_string(minutes) + " min";
}

std::string security_text(const AtaIdentifyData& id) {
    auto yes = [&](uint16_t bit) { return id.security_bit(bit) ? "yes" : "no"; };
    std::string s = "  Security:  supported ";
    s += yes(AtaIdentifyData::kSecuritySupported);
    s += ", enabled ";
    s += yes(AtaIdentifyData::kSecurityEnabled);
    s += ", locked ";
    s += yes(AtaIdentifyData::kSecurityLocked);
    s += ", frozen ";
    s += yes(AtaIdentifyData::kSecurityFrozen);
    s += ", count expired ";
    s += yes(AtaIdentifyData::kSecurityCountExpired);
    s += ", enhanced erase ";
    s += yes(AtaIdentifyData::kSecurityEnhancedEraseSupported);
    s += "\n  Erase time estimate: normal " + estimate_text(id, false) + ", enhanced " + estimate_text(id, true) + "\n";
    return s;
}

// What identify and status found on each device named: the drive's identity and snapshot records,
// or why it could not be read.
struct DeviceReport {
    std::string path;
    std::string open_error;  // not opened: why (nothing else is set)
    int open_status = service_exit::kExitOk;
    Device device;
    SnapshotReport snapshot;
};

struct ReportResult {
    std::vector<DeviceReport> devices;
    std::string prometheus_file;   // written
    std::string prometheus_error;  // not written: why
    int status = service_exit::kExitOk;
};

void fail(ReportResult* r, int status) {
    if (r->status == service_exit::kExitOk) r->status = status;
}

// Opens and reads each device: identify and status read the same. The status is the first device's
// that could not be opened.
ReportResult read_devices(const Options& o) {
    ReportResult r;
    for (const std::string& path : o.devices) {
        DeviceReport report;
        report.path = path;
        report.open_status = open_device(path, Access::Shared, &report.device, &report.open_error);
        if (report.open_status != service_exit::kExitOk) {
            fail(&r, report.open_status);
            report.snapshot.failure = report.open_error;
        } else {
            report.snapshot = read_snapshot(report.device.fd);
            close_device(&report.device);
        }
        r.devices.push_back(report);
    }
    return r;
}

void render_identify_text(const ReportResult& r, Output& out) {
    for (const DeviceReport& d : r.devices) {
        if (d.open_status != service_exit::kExitOk) {
            out.error(d.open_error);
            continue;
        }
        out.text("%s", identity_text(d.device).c_str());
        if (!d.device.nvme) out.text("%s", security_text(d.device.ata).c_str());
        out.text("%s", snapshot_text(d.snapshot).c_str());
    }
}

void render_identify_json(const ReportResult& r, Output& out) {
    out.doc()["devices"] = nlohmann::json::array();
    for (const DeviceReport& d : r.devices) {
        if (d.open_status != service_exit::kExitOk) {
            out.error(d.open_error);
            out.doc()["devices"].push_back({{"device", d.path}, {"error", d.open_error}});
            continue;
        }
        nlohmann::json j = identity_json(d.device);
        if (!d.device.nvme) j["security"] = security_json(d.device.ata);
        j["snapshot"] = snapshot_json(d.snapshot);
        out.doc()["devices"].push_back(j);
    }
}

// A device whose snapshot records could not be read is a failure of status, not of identify.
void render_status_text(const ReportResult& r, Output& out) {
    for (const DeviceReport& d : r.devices) {
        if (d.open_status != service_exit::kExitOk) {
            out.error(d.open_error);
            continue;
        }
        out.text("%s (%s, %s)\n%s", d.path.c_str(), d.device.model.c_str(), d.device.serial.c_str(),
                 snapshot_text(d.snapshot).c_str());
        if (!d.snapshot.read) out.error(d.path + ": " + d.snapshot.failure);
    }
    if (!r.prometheus_error.empty()) out.error(r.prometheus_error);
}

void render_status_json(const ReportResult& r, Output& out) {
    out.doc()["devices"] = nlohmann::json::array();
    for (const DeviceReport& d : r.devices) {
        if (d.open_status != service_exit::kExitOk) {
            out.error(d.open_error);
            out.doc()["devices"].push_back({{"device", d.path}, {"error", d.open_error}});
            continue;
        }
        nlohmann::json j = identity_json(d.device);
        j["snapshot"] = snapshot_json(d.snapshot);
        out.doc()["devices"].push_back(j);
        if (!d.snapshot.read) out.error(d.path + ": " + d.snapshot.failure);
    }
    if (!r.prometheus_error.empty()) out.error(r.prometheus_error);
    if (!r.prometheus_file.empty()) out.doc()["prometheus_file"] = r.prometheus_file;
}

}  // namespace

int run_identify(const Options& o, Output& out) {
    ReportResult r = read_devices(o);
    out.json() ? render_identify_json(r, out) : render_identify_text(r, out);
    return r.status;
}

int run_status(const Options& o, Output& out) {
    ReportResult r = read_devices(o);
    // For status, the first device that failed in either way gives the status.
    r.status = service_exit::kExitOk;
    std::vector<DeviceSample> samples;
    for (const DeviceReport& d : r.devices) {
        if (d.open_status != service_exit::kExitOk) fail(&r, d.open_status);
        DeviceSample sample;
        sample.device = d.path;
        sample.snapshot = d.snapshot;
        if (d.open_status == service_exit::kExitOk) {
            sample.model = d.device.model;
            sample.serial = d.device.serial;
            sample.firmware = d.device.firmware;
            if (!d.snapshot.read) fail(&r, service_exit::kExitFailed);
        }
        samples.push_back(sample);
    }
    if (!o.prometheus.empty()) {
        if (replace_file_atomically(o.prometheus, prometheus_text(samples), 0644, &r.prometheus_error))
            r.prometheus_file = o.prometheus;
        else
            fail(&r, service_exit::kExitFailed);
    }
    out.json() ? render_status_json(r, out) : render_status_text(r, out);
    return r.status;
}
