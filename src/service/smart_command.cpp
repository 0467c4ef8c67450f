// smart: SMART READ DATA decoded. The attribute table: 30 entries of 12 bytes from byte 2; the
// sector's bytes add up to 0 modulo 256 when the data checksum is right.
#include <cstdio>

#include "device/byte_order.h"
#include "device/command_outcome.h"
#include "service/commands.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "vendor/catalogue.h"

namespace {

const int kAttributeTable = 2, kAttributeSize = 12, kAttributeSlots = 30;

uint64_t raw_value(const unsigned char* a) {
    uint64_t raw = 0;
    for (int i = 5; i >= 0; --i) raw = (raw << 8) | a[5 + i];
    return raw;
}

}  // namespace

int run_smart(const Options& o, Output& out) {
    const std::string& path = o.devices.front();
    Device d;
    std::string error;
    int opened = open_device(path, Access::Shared, &d, &error);
    if (opened != kExitOk) {
        out.error(error);
        return opened;
    }
    out.doc()["device"] = identity_json(d);
    if (d.nvme) {
        close_device(&d);
        out.error("smart: SMART READ DATA is an ATA command; " + path + " is an NVMe device");
        return kExitUsage;
    }
    unsigned char data[512] = {};
    clear_last_command_outcome();
    bool read = SMART_READ_DATA(d.fd, data);
    close_device(&d);
    if (!read) {
        out.error(path + ": " + command_failure_text(last_command_failure()));
        return kExitFailed;
    }
    unsigned char sum = 0;
    for (unsigned char b : data) sum = static_cast<unsigned char>(sum + b);
    bool checksum_ok = sum == 0;

    nlohmann::json attributes = nlohmann::json::array();
    out.text("%s (%s, %s)\nSMART data revision %u\n  ID  FLAGS   CUR WORST  RAW\n", path.c_str(), d.model.c_str(),
             d.serial.c_str(), get_le16(data));
    for (int slot = 0; slot < kAttributeSlots; ++slot) {
        const unsigned char* a = data + kAttributeTable + slot * kAttributeSize;
        if (a[0] == 0) continue;
        uint16_t flags = get_le16(a + 1);
        uint64_t raw = raw_value(a);
        attributes.push_back({{"id", a[0]}, {"flags", flags}, {"current", a[3]}, {"worst", a[4]}, {"raw", raw}});
        out.text("  %3u 0x%04x  %3u  %3u   %llu\n", a[0], flags, a[3], a[4], static_cast<unsigned long long>(raw));
    }
    out.text("Checksum: %s\n", checksum_ok ? "valid" : "INVALID (the data cannot be trusted)");
    out.doc()["smart"] = {{"revision", get_le16(data)}, {"attributes", attributes}, {"checksum_valid", checksum_ok}};
    if (!checksum_ok) {
        out.error("SMART data checksum does not match on " + path);
        return kExitFailed;
    }
    return kExitOk;
}
