#include "service/device_open.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "device/device_path.h"  // gdrvName and bnvme_dev, read by the library
#include "device/identify.h"
#include "device/nvme_passthru.h"
#include "service/exit_status.h"
#include "service/utf8.h"
#include "snapshot/channel.h"
#include "sys/sys.h"

namespace {

std::string open_failure(const std::string& path, int err) { return "cannot open " + path + ": " + std::strerror(err); }

uint64_t ata_capacity(const AtaIdentifyData& id) {
    uint64_t sectors;
    if (id.word(83) & 0x0400) {
        sectors = 0;
        for (int i = 3; i >= 0; --i) sectors = (sectors << 16) | id.word(100 + i);
    } else {
        sectors = (static_cast<uint64_t>(id.word(61)) << 16) | id.word(60);
    }
    uint64_t sector_bytes = 512;
    uint16_t w106 = id.word(106);
    if ((w106 & 0xC000) == 0x4000 && (w106 & 0x1000)) {
        uint32_t words = (static_cast<uint32_t>(id.word(118)) << 16) | id.word(117);
        if (words >= 256) sector_bytes = 2ull * words;
    }
    return sectors * sector_bytes;
}

// Namespace 1's size from Identify Namespace: NSZE blocks of the formatted LBA size.
uint64_t nvme_capacity(int fd) {
    unsigned char data[4096] = {};
    if (nvme_identify(fd, 0, 1, data) != 0) return 0;
    uint64_t blocks = get_le32(data) | static_cast<uint64_t>(get_le32(data + 4)) << 32;
    int format = data[26] & 0x0F;
    int lbads = data[128 + 4 * format + 2];
    if (lbads < 9 || lbads > 16) return 0;
    return blocks << lbads;
}

}  // namespace

int open_device(const std::string& path, Access access, Device* d, std::string* error) {
    d->path = path;
    d->nvme = path.find("nvme") != std::string::npos;
    bnvme_dev = d->nvme ? 1 : 0;
    std::memset(gdrvName, 0, sizeof gdrvName);
    if (path.size() < sizeof gdrvName) std::memcpy(gdrvName, path.data(), path.size());

    int flags = O_RDWR;
    if (d->nvme) flags |= O_NONBLOCK;
    if (access == Access::Exclusive) flags |= O_EXCL;
    d->fd = sys_open(path.c_str(), flags);
    if (d->fd < 0) {
        int err = errno;
        if (err == EBUSY) {
            *error = path + " is in use (mounted, holding a mounted partition, swap, or held by another driver)";
            return kExitInUse;
        }
        *error = open_failure(path, err);
        return kExitNoDevice;
    }

    if (d->nvme) {
        NvmeIdentifyController id{};
        if (nvme_identify(d->fd, 1, 1, id.bytes) != 0) {
            close_device(d);
            *error = "identification failed: " + path + " did not answer Identify Controller";
            return kExitNoDevice;
        }
        d->model = id.model();
        d->serial = id.serial();
        d->firmware = id.firmware();
        d->capacity_bytes = nvme_capacity(d->fd);
    } else {
        if (!Identify(d->fd, d->ata.bytes)) {
            close_device(d);
            *error = "identification failed: " + path + " did not answer IDENTIFY DEVICE";
            return kExitNoDevice;
        }
        d->model = d->ata.model();
        d->serial = d->ata.serial();
        d->firmware = d->ata.firmware();
        d->capacity_bytes = ata_capacity(d->ata);
    }
    return kExitOk;
}

void close_device(Device* d) {
    if (d->fd >= 0) sys_close(d->fd);
    d->fd = -1;
}

nlohmann::json identity_json(const Device& d) {
    // The identity's raw bytes in hex too: the document's strings lose what is not UTF-8.
    return {{"device", d.path},
            {"interface", d.nvme ? "NVMe" : "SATA"},
            {"model", d.model},
            {"serial", d.serial},
            {"firmware", d.firmware},
            {"model_hex", hex_bytes(d.model)},
            {"serial_hex", hex_bytes(d.serial)},
            {"firmware_hex", hex_bytes(d.firmware)},
            {"capacity_bytes", d.capacity_bytes}};
}

std::string identity_text(const Device& d) {
    char capacity[64];
    if (d.capacity_bytes == 0)
        std::snprintf(capacity, sizeof capacity, "unknown");
    else if (d.capacity_bytes >= 1000000000ull)
        std::snprintf(capacity, sizeof capacity, "%llu bytes (%.1f GB)",
                      static_cast<unsigned long long>(d.capacity_bytes), d.capacity_bytes / 1e9);
    else
        std::snprintf(capacity, sizeof capacity, "%llu bytes (%.1f MB)",
                      static_cast<unsigned long long>(d.capacity_bytes), d.capacity_bytes / 1e6);
    return d.path + "\n  Interface: " + (d.nvme ? "NVMe" : "SATA") + "\n  Model:     " + d.model +
           "\n  Serial:    " + d.serial + "\n  Firmware:  " + d.firmware + "\n  Capacity:  " + capacity + "\n";
}
