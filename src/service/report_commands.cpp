// identify and status: reads only (IDENTIFY / Identify and the snapshot receive commands).
#include <chrono>
#include <string>
#include <vector>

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

// status's one line of health: the verdict and why.
std::string status_health_line(const DriveHealth& h) {
    if (!h.read) return "  Health:         not read (" + h.failure + ")\n";
    std::vector<std::string> reasons = h.failing_reasons();
    if (reasons.empty()) return "  Health:         OK\n";
    std::string s = "  Health:         FAILING (";
    for (size_t i = 0; i < reasons.size(); ++i) s += (i ? "; " : "") + reasons[i];
    return s + ")\n";
}

}  // namespace

int run_identify(const Options& o, Output& out) {
    int status = kExitOk;
    out.doc()["devices"] = nlohmann::json::array();
    for (const std::string& path : o.devices) {
        Device d;
        std::string error;
        int opened = open_device(path, Access::Shared, &d, &error);
        if (opened != kExitOk) {
            out.error(error);
            out.doc()["devices"].push_back({{"device", path}, {"error", error}});
            if (status == kExitOk) status = opened;
            continue;
        }
        nlohmann::json j = identity_json(d);
        out.text("%s", identity_text(d).c_str());
        if (!d.nvme) {
            j["security"] = security_json(d.ata);
            out.text("%s", security_text(d.ata).c_str());
        }
        SnapshotReport snapshot = read_snapshot(d.fd);
        j["snapshot"] = snapshot_json(snapshot);
        out.text("%s", snapshot_text(snapshot).c_str());
        out.doc()["devices"].push_back(j);
        close_device(&d);
    }
    return status;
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
        return kExitConfig;
    }
    int status = kExitOk;
    bool everything_read = true;
    std::vector<DeviceSample> samples;
    out.doc()["devices"] = nlohmann::json::array();
    for (const std::string& path : o.devices) {
        Device d;
        std::string error;
        int opened = open_device(path, Access::Shared, &d, &error);
        DeviceSample sample;
        sample.device = path;
        if (opened != kExitOk) {
            out.error(error);
            out.doc()["devices"].push_back({{"device", path}, {"error", error}});
            if (status == kExitOk) status = opened;
            sample.snapshot.failure = error;
            samples.push_back(sample);
            everything_read = false;
            continue;
        }
        sample.opened = true;
        sample.interface = d.nvme ? "nvme" : "sata";
        sample.model = d.model;
        sample.serial = d.serial;
        sample.firmware = d.firmware;
        sample.snapshot = read_snapshot(d.fd);
        sample.health = read_device_health(d.fd, d.nvme, table, d.model);
        close_device(&d);

        nlohmann::json j = identity_json(d);
        j["snapshot"] = snapshot_json(sample.snapshot);
        j["health"] = health_summary_json(sample.health);
        out.doc()["devices"].push_back(j);
        out.text("%s (%s, %s)\n%s%s", path.c_str(), d.model.c_str(), d.serial.c_str(),
                 snapshot_text(sample.snapshot).c_str(), status_health_line(sample.health).c_str());
        if (!sample.snapshot.read) {
            out.error(path + ": " + sample.snapshot.failure);
            if (status == kExitOk) status = kExitFailed;
            everything_read = false;
        }
        // A drive whose health cannot be read is still reported: the metrics say so, and the
        // snapshot state is what this command's status is about.
        if (!sample.health.read) {
            out.warn(path + ": health not read: " + sample.health.failure);
            everything_read = false;
        }
        samples.push_back(sample);
    }
    if (!o.prometheus.empty()) {
        std::string error;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!replace_file_atomically(o.prometheus, prometheus_text(samples, everything_read, seconds), 0644, &error)) {
            out.error(error);
            if (status == kExitOk) status = kExitFailed;
        } else {
            out.doc()["prometheus_file"] = o.prometheus;
        }
    }
    return status;
}
