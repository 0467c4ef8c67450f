// smart: SMART READ DATA decoded as the health command decodes it, without thresholds or names: the
// raw table and whether its checksum holds.
#include <cstdio>
#include <string>
#include <vector>

#include <morrowkeep/device/command_outcome.h>
#include <morrowkeep/health/smart_attributes.h>
#include "service/commands.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "service/utf8.h"
#include <morrowkeep/vendor/catalogue.h>

namespace {

// What smart found: the drive (when opened), its attribute table and checksum, or why not.
struct SmartResult {
    std::string path;
    // Set as soon as open_device succeeds, so the JSON document carries the drive's identity even
    // when a later step fails.
    bool opened = false;
    Device device;
    bool read = false;      // the data read: the fields below hold
    SmartAttributes smart;  // the table as the health command decodes it
    std::string error;
    int status = service_exit::kExitOk;
};

// Opens the first named device shared, refuses NVMe, sends SMART READ DATA and decodes the
// 512-byte answer. Each early return leaves the later fields at their defaults, so the renderers
// test opened and read instead of status.
SmartResult read_smart(const Options& o) {
    SmartResult r;
    r.path = o.devices.front();
    int opened = open_device(r.path, Access::Shared, &r.device, &r.error);
    if (opened != service_exit::kExitOk) {
        r.status = opened;
        return r;
    }
    r.opened = true;
    // The device is closed before this usage error, and the identity already read stays in
    // r.device for the JSON renderer.
    if (r.device.nvme) {
        close_device(&r.device);
        r.error = "smart: SMART READ DATA is an ATA command; " + r.path + " is an NVMe device";
        r.status = service_exit::kExitUsage;
        return r;
    }
    // Zeroed first, so any byte the command did not fill reads as zero when decoded.
    unsigned char data[512] = {};
    // Cleared so that, on failure, last_command_failure below describes this command and not an
    // earlier one.
    clear_last_command_outcome();
    bool read = SMART_READ_DATA(r.device.fd, data);
    // Closed before the result is tested, so both the failing and the succeeding path leave no
    // descriptor open.
    close_device(&r.device);
    if (!read) {
        r.error = r.path + ": " + command_failure_text(last_command_failure());
        r.status = service_exit::kExitFailed;
        return r;
    }
    // Set before the checksum test: a table whose checksum does not match is still shown, marked
    // invalid, while the status says failed.
    r.read = true;
    r.smart = decode_smart_attributes(data, nullptr, DriveTable(), r.device.model);
    if (!r.smart.data_checksum_ok) {
        r.error = "SMART data checksum does not match on " + r.path;
        r.status = service_exit::kExitFailed;
    }
    return r;
}

// The table comes first and the error after it, so a checksum mismatch prints both the table and
// the error.
void render_smart_text(const SmartResult& r, Output& out) {
    if (r.read) {
        // The model and serial are bytes from the drive, so they go through terminal_safe before
        // reaching the terminal.
        out.text("%s (%s, %s)\nSMART data revision %u\n  ID  FLAGS   CUR WORST  RAW\n", r.path.c_str(),
                 terminal_safe(r.device.model).c_str(), terminal_safe(r.device.serial).c_str(), r.smart.revision);
        for (const SmartAttribute& a : r.smart.attributes)
            out.text("  %3u 0x%04x  %3u  %3u   %llu\n", a.id, a.flags, a.value, a.worst,
                     static_cast<unsigned long long>(a.raw));
        out.text("Checksum: %s\n", r.smart.data_checksum_ok ? "valid" : "INVALID (the data cannot be trusted)");
    }
    if (!r.error.empty()) out.error(r.error);
}

// On a checksum mismatch the document holds the device, the attributes with checksum_valid false,
// and the error.
void render_smart_json(const SmartResult& r, Output& out) {
    if (r.opened) out.doc()["device"] = identity_json(r.device);
    if (r.read) {
        nlohmann::json attributes = nlohmann::json::array();
        for (const SmartAttribute& a : r.smart.attributes)
            attributes.push_back(
                {{"id", a.id}, {"flags", a.flags}, {"current", a.value}, {"worst", a.worst}, {"raw", a.raw}});
        out.doc()["smart"] = {
            {"revision", r.smart.revision}, {"attributes", attributes}, {"checksum_valid", r.smart.data_checksum_ok}};
    }
    if (!r.error.empty()) out.error(r.error);
}

}  // namespace

// The exit status comes from read_smart alone, whichever renderer runs.
int run_smart(const Options& o, Output& out) {
    SmartResult r = read_smart(o);
    out.json() ? render_smart_json(r, out) : render_smart_text(r, out);
    return r.status;
}
