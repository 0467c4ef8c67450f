// SPDX-License-Identifier: Apache-2.0
#include "service/scan_command.h"

#include <cstdio>

#include "service/commands.h"
#include "service/exit_status.h"
#include "service/utf8.h"

namespace {

// Zero stands for a capacity the drive did not give. Otherwise decimal units are used, switching
// at 10^9: 500107862016 gives "500107862016 bytes (500.1 GB)" and 256000000 gives "256000000 bytes
// (256.0 MB)". A value under 10^6 still shows in MB, such as 500000 as "0.5 MB".
std::string bytes_text(uint64_t bytes) {
    char text[64];
    if (bytes == 0)
        std::snprintf(text, sizeof text, "unknown");
    else
        std::snprintf(text, sizeof text, "%llu bytes (%.1f %s)", static_cast<unsigned long long>(bytes),
                      bytes >= 1000000000ull ? bytes / 1e9 : bytes / 1e6, bytes >= 1000000000ull ? "GB" : "MB");
    return text;
}

// An empty name becomes JSON null rather than "", so a reader can tell an absent link or node from
// a named one.
nlohmann::json name_or_null(const std::string& name) {
    return name.empty() ? nlohmann::json(nullptr) : nlohmann::json(name);
}

}  // namespace

// A drive that could not be identified stays in r.drives, so the text and JSON still list it. It
// also adds one error and sets status to kExitNoDevice. With every drive identified, or none
// found, status stays 0.
ScanResult compute_scan() {
    ScanResult r;
    r.drives = scan_drives();
    for (const ScannedDrive& d : r.drives)
        if (!d.identified) {
            r.errors.push_back(d.error);
            r.status = service_exit::kExitNoDevice;
        }
    return r;
}

std::string scan_text(const ScanResult& r) {
    std::string text;
    size_t tarvik = 0;
    for (const ScannedDrive& d : r.drives) {
        text += d.node + " (" + disk_kind_name(d.kind) + (d.tarvik ? ", Tarvik drive" : "") + ")\n";
        if (!d.by_id.empty()) text += "  By id:     " + terminal_safe(d.by_id) + "\n";
        if (!d.identified) {
            text += "  Not identified: " + d.error + "\n";
            continue;
        }
        // Only identified drives reach this line, so the closing count leaves out unidentified
        // Tarvik drives. The bool adds 0 or 1.
        tarvik += d.tarvik;
        text += "  Model:     " + terminal_safe(d.model) + "\n  Serial:    " + terminal_safe(d.serial) +
                "\n  Firmware:  " + terminal_safe(d.firmware) + "\n  Capacity:  " + bytes_text(d.capacity_bytes) + "\n";
        for (const ScannedNamespace& n : d.namespaces)
            text += "  Namespace " + std::to_string(n.nsid) + ": " + (n.node.empty() ? "no node" : n.node) + ", " +
                    bytes_text(n.capacity_bytes) + (n.by_id.empty() ? "" : ", " + n.by_id) + "\n";
    }
    // For example, "3 drives, 1 of them Tarvik's"; exactly one drive reads "1 drive".
    text += std::to_string(r.drives.size()) + (r.drives.size() == 1 ? " drive" : " drives") + ", " +
            std::to_string(tarvik) + " of them Tarvik's\n";
    return text;
}

nlohmann::json scan_json(const ScanResult& r) {
    nlohmann::json drives = nlohmann::json::array();
    for (const ScannedDrive& d : r.drives) {
        nlohmann::json j = {{"device", d.node},
                            {"by_id", name_or_null(d.by_id)},
                            {"kind", disk_kind_name(d.kind)},
                            {"interface", d.nvme() ? "NVMe" : "SATA"},
                            {"identified", d.identified}};
        // An unidentified drive gets only the five common keys plus its error; model, serial,
        // capacity and namespaces are left out.
        if (!d.identified) {
            j["error"] = d.error;
            drives.push_back(j);
            continue;
        }
        j["model"] = d.model;
        j["serial"] = d.serial;
        j["firmware"] = d.firmware;
        // The hex forms sit beside the raw strings, so the exact bytes the drive returned can be
        // seen even when a string shows oddly.
        j["model_hex"] = hex_bytes(d.model);
        j["serial_hex"] = hex_bytes(d.serial);
        j["firmware_hex"] = hex_bytes(d.firmware);
        j["capacity_bytes"] = d.capacity_bytes;
        j["tarvik"] = d.tarvik;
        // Only NVMe drives carry a namespaces key; a SATA drive has none at all, not an empty
        // array.
        if (d.nvme()) {
            j["namespaces"] = nlohmann::json::array();
            for (const ScannedNamespace& n : d.namespaces)
                j["namespaces"].push_back({{"nsid", n.nsid},
                                           {"device", name_or_null(n.node)},
                                           {"by_id", name_or_null(n.by_id)},
                                           {"capacity_bytes", n.capacity_bytes}});
        }
        drives.push_back(j);
    }
    return {{"drives", drives}};
}

std::vector<std::string> discovered_devices() {
    std::vector<std::string> paths;
    // This runs its own scan_drives, separate from compute_scan, and keeps unidentified drives, so
    // each one is still named and its failure reported by the command that opens it.
    for (const ScannedDrive& d : scan_drives()) paths.push_back(stable_drive_name(d));
    return paths;
}

// Errors are said first, then both the JSON document and the text are filled. The return is
// r.status, so one unidentified drive fails the run even though the rest are listed. An empty scan
// still returns 0.
int run_scan(const Options&, Output& out) {
    ScanResult r = compute_scan();
    for (const std::string& e : r.errors) out.error(e);
    if (r.drives.empty()) out.inform("no drives found");
    out.doc()["drives"] = scan_json(r)["drives"];
    out.text("%s", scan_text(r).c_str());
    return r.status;
}
