// smart: SMART READ DATA decoded. The attribute table: 30 entries of 12 bytes from byte 2; the
// sector's bytes add up to 0 modulo 256 when the data checksum is right.
#include <cstdio>
#include <string>
#include <vector>

#include <morrowkeep/device/byte_order.h>
#include <morrowkeep/device/command_outcome.h>
#include "service/commands.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include <morrowkeep/vendor/catalogue.h>

namespace {

const int kAttributeTable = 2, kAttributeSize = 12, kAttributeSlots = 30;

uint64_t raw_value(const unsigned char* a) {
    uint64_t raw = 0;
    for (int i = 5; i >= 0; --i) raw = (raw << 8) | a[5 + i];
    return raw;
}

struct SmartAttribute {
    unsigned id, current, worst;
    uint16_t flags;
    uint64_t raw;
};

// What smart found: the drive (when opened), its attribute table and checksum, or why not.
struct SmartResult {
    std::string path;
    bool opened = false;
    Device device;
    bool read = false;  // the data read: the fields below hold
    uint16_t revision = 0;
    std::vector<SmartAttribute> attributes;
    bool checksum_ok = false;
    std::string error;
    int status = service_exit::kExitOk;
};

SmartResult read_smart(const Options& o) {
    SmartResult r;
    r.path = o.devices.front();
    int opened = open_device(r.path, Access::Shared, &r.device, &r.error);
    if (opened != service_exit::kExitOk) {
        r.status = opened;
        return r;
    }
    r.opened = true;
    if (r.device.nvme) {
        close_device(&r.device);
        r.error = "smart: SMART READ DATA is an ATA command; " + r.path + " is an NVMe device";
        r.status = service_exit::kExitUsage;
        return r;
    }
    unsigned char data[512] = {};
    clear_last_command_outcome();
    bool read = SMART_READ_DATA(r.device.fd, data);
    close_device(&r.device);
    if (!read) {
        r.error = r.path + ": " + command_failure_text(last_command_failure());
        r.status = service_exit::kExitFailed;
        return r;
    }
    r.read = true;
    unsigned char sum = 0;
    for (unsigned char b : data) sum = static_cast<unsigned char>(sum + b);
    r.checksum_ok = sum == 0;
    r.revision = get_le16(data);
    for (int slot = 0; slot < kAttributeSlots; ++slot) {
        const unsigned char* a = data + kAttributeTable + slot * kAttributeSize;
        if (a[0] == 0) continue;
        r.attributes.push_back({a[0], a[3], a[4], get_le16(a + 1), raw_value(a)});
    }
    if (!r.checksum_ok) {
        r.error = "SMART data checksum does not match on " + r.path;
        r.status = service_exit::kExitFailed;
    }
    return r;
}

void render_smart_text(const SmartResult& r, Output& out) {
    if (r.read) {
        out.text("%s (%s, %s)\nSMART data revision %u\n  ID  FLAGS   CUR WORST  RAW\n", r.path.c_str(),
                 r.device.model.c_str(), r.device.serial.c_str(), r.revision);
        for (const SmartAttribute& a : r.attributes)
            out.text("  %3u 0x%04x  %3u  %3u   %llu\n", a.id, a.flags, a.current, a.worst,
                     static_cast<unsigned long long>(a.raw));
        out.text("Checksum: %s\n", r.checksum_ok ? "valid" : "INVALID (the data cannot be trusted)");
    }
    if (!r.error.empty()) out.error(r.error);
}

void render_smart_json(const SmartResult& r, Output& out) {
    if (r.opened) out.doc()["device"] = identity_json(r.device);
    if (r.read) {
        nlohmann::json attributes = nlohmann::json::array();
        for (const SmartAttribute& a : r.attributes)
            attributes.push_back(
                {{"id", a.id}, {"flags", a.flags}, {"current", a.current}, {"worst", a.worst}, {"raw", a.raw}});
        out.doc()["smart"] = {{"revision", r.revision}, {"attributes", attributes}, {"checksum_valid", r.checksum_ok}};
    }
    if (!r.error.empty()) out.error(r.error);
}

}  // namespace

int run_smart(const Options& o, Output& out) {
    SmartResult r = read_smart(o);
    out.json() ? render_smart_json(r, out) : render_smart_text(r, out);
    return r.status;
}
