// identify and status: reads only (IDENTIFY / Identify, the snapshot receive commands and, for
// status, the health reads).
#include <chrono>
#include <string>
#include <vector>

#include "device/drive_scan.h"
#include "service/commands.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "service/health_report.h"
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
    DriveHealth health;  // status only
};

struct ReportResult {
    std::vector<DeviceReport> devices;
    std::string prometheus_file;   // written
    std::string prometheus_error;  // not written: why
    int status = service_exit::kExitOk;
    bool discovered = false;  // no device named: the drives scan found
};

void fail(ReportResult* r, int status) {
    if (r->status == service_exit::kExitOk) r->status = status;
}

// Opens and reads each device: identify and status read the same. The status is the first device's
// that could not be opened.
// status reads each drive's health as well, with `table` for the attribute names.
ReportResult read_devices(const std::vector<std::string>& paths, const DriveTable* table = nullptr) {
    ReportResult r;
    for (const std::string& path : paths) {
        DeviceReport report;
        report.path = path;
        report.open_status = open_device(path, Access::Shared, &report.device, &report.open_error);
        if (report.open_status != service_exit::kExitOk) {
            fail(&r, report.open_status);
            report.snapshot.failure = report.open_error;
        } else {
            report.snapshot = read_snapshot(report.device.fd);
            if (table)
                report.health = read_device_health(report.device.fd, report.device.nvme, *table, report.device.model);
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

// status's one line of health: the verdict and why.
std::string status_health_line(const DriveHealth& h) {
    if (!h.read) return "  Health:         not read (" + h.failure + ")\n";
    std::vector<std::string> reasons = h.failing_reasons();
    if (reasons.empty()) return "  Health:         PASSED\n";
    std::string s = "  Health:         FAILING (";
    for (size_t i = 0; i < reasons.size(); ++i) s += (i ? "; " : "") + reasons[i];
    return s + ")\n";
}

// A drive whose health cannot be read is still reported: the metrics say so, and the snapshot
// state is what this command's status is about.
void warn_health_unread(const DeviceReport& d, Output& out) {
    if (!d.health.read) out.warn(d.path + ": health not read: " + d.health.failure);
}

// A device whose snapshot records could not be read is a failure of status, not of identify.
void render_status_text(const ReportResult& r, Output& out) {
    for (const DeviceReport& d : r.devices) {
        if (d.open_status != service_exit::kExitOk) {
            out.error(d.open_error);
            continue;
        }
        out.text("%s (%s, %s)\n%s%s", d.path.c_str(), d.device.model.c_str(), d.device.serial.c_str(),
                 snapshot_text(d.snapshot).c_str(), status_health_line(d.health).c_str());
        if (!d.snapshot.read) out.error(d.path + ": " + d.snapshot.failure);
        warn_health_unread(d, out);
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
        j["health"] = health_summary_json(d.health);
        out.doc()["devices"].push_back(j);
        if (!d.snapshot.read) out.error(d.path + ": " + d.snapshot.failure);
        warn_health_unread(d, out);
    }
    if (!r.prometheus_error.empty()) out.error(r.prometheus_error);
    if (!r.prometheus_file.empty()) out.doc()["prometheus_file"] = r.prometheus_file;
    if (r.discovered) out.doc()["discovered"] = true;
    if (r.discovered && r.devices.empty()) out.inform("no drives found");
}

// No device named: every drive scan finds, by its stable name where it has one (an NVMe
// controller by its namespace's). One that scan could not identify is named all the same, so that
// its failure is reported.
std::vector<std::string> discovered_devices() {
    std::vector<std::string> paths;
    for (const ScannedDrive& d : scan_drives()) paths.push_back(stable_drive_name(d));
    return paths;
}

}  // namespace

int run_identify(const Options& o, Output& out) {
    ReportResult r = read_devices(o.devices);
    out.json() ? render_identify_json(r, out) : render_identify_text(r, out);
    return r.status;
}

int run_status(const Options& o, Output& out) {
    auto started = std::chrono::steady_clock::now();
    DriveTable table;
    std::vector<std::string> table_warnings;
    std::string table_error;
    bool table_loaded = load_drive_tables(o.drive_table, o.drive_table_given, &table, &table_warnings, &table_error);
    for (const std::string& w : table_warnings) out.warn(w);
    if (!table_loaded) {
        out.error(table_error);
        return service_exit::kExitConfig;
    }
    ReportResult r = read_devices(o.devices.empty() ? discovered_devices() : o.devices, &table);
    r.discovered = o.devices.empty();
    bool everything_read = true;
    // For status, the first device that failed in either way gives the status.
    r.status = service_exit::kExitOk;
    std::vector<DeviceSample> samples;
    for (const DeviceReport& d : r.devices) {
        if (d.open_status != service_exit::kExitOk) fail(&r, d.open_status);
        DeviceSample sample;
        sample.device = d.path;
        sample.snapshot = d.snapshot;
        if (d.open_status == service_exit::kExitOk) {
            sample.opened = true;
            sample.interface = d.device.nvme ? "nvme" : "sata";
            sample.model = d.device.model;
            sample.serial = d.device.serial;
            sample.firmware = d.device.firmware;
            sample.health = d.health;
            if (!d.snapshot.read) fail(&r, service_exit::kExitFailed);
        }
        everything_read = everything_read && sample.opened && d.snapshot.read && d.health.read;
        samples.push_back(sample);
    }
    if (!o.prometheus.empty()) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (replace_file_atomically(o.prometheus, prometheus_text(samples, everything_read, seconds), 0644,
                                    &r.prometheus_error))
            r.prometheus_file = o.prometheus;
        else
            fail(&r, service_exit::kExitFailed);
    }
    out.json() ? render_status_json(r, out) : render_status_text(r, out);
    return r.status;
}
