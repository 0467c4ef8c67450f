/*
 * Opens a named device and reads its identity for the service's commands. open_device resolves the
 * path through resolve_block_disk, publishes the node name and the NVMe flag in the globals
 * gdrvName and bnvme_dev, and for an exclusive open refuses a partition or a disk in use before
 * opening anything. It then opens the node and identifies it with Identify Controller or IDENTIFY
 * DEVICE, filling model, serial, firmware and capacity. identity_json and identity_text render a
 * Device filled this way; close_device releases its descriptor.
 */
#include "service/device_open.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include <morrowkeep/device/capacity.h>
#include <morrowkeep/device/device_path.h>  // gdrvName and bnvme_dev, read by the library
#include "device/disk_use.h"
#include "device/drive_scan.h"
#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/nvme_passthru.h>
#include "service/exit_status.h"
#include "service/utf8.h"
#include "snapshot/channel.h"
#include <morrowkeep/sys/sys.h>

namespace {

std::string open_failure(const std::string& path, int err) { return "cannot open " + path + ": " + std::strerror(err); }

// What a change must not go through: a partition (the change reaches the whole drive), or a disk
// that is in use anywhere. service_exit::kExitOk when neither.
int refuse_change(const std::string& path, const BlockDisk& disk, std::string* error) {
    // A nonzero partition number means the path named a partition; the message names the whole
    // disk to give instead.
    if (disk.partition) {
        *error = path + " is partition " + std::to_string(disk.partition) + " of " + disk.whole +
                 "; this command reaches the whole drive: name " + disk.whole + " (nothing was sent)";
        return service_exit::kExitUsage;
    }
    // Without the disk's sysfs entry its use cannot be checked, so the change is refused rather
    // than let through unchecked.
    if (disk.whole_sysfs.empty()) {
        *error = "cannot tell whether " + path + " is in use: sysfs does not show its disk (nothing was sent)";
        return service_exit::kExitNoDevice;
    }
    std::vector<DiskUse> uses = disk_uses(disk);
    if (!uses.empty()) {
        *error = path + " is in use: " + describe_uses(uses) + " (nothing was sent)";
        return service_exit::kExitInUse;
    }
    return service_exit::kExitOk;
}

// A controller's namespaces and capacity.
void controller_namespaces(Device* d, const NvmeIdentifyController& id) {
    // The namespaces asked about are those sysfs listed for the disk; each one's nsid and size is
    // copied into the Device.
    NvmeCapacity c = nvme_controller_capacity(d->fd, id.bytes, d->disk.namespaces);
    for (const auto& [nsid, bytes] : c.namespaces) d->namespaces.push_back({nsid, bytes});
    d->capacity_bytes = c.total_bytes;
}

// Decimal units with one decimal place: 1500000000 gives "1500000000 bytes (1.5 GB)", 250000000
// gives "250000000 bytes (250.0 MB)", and 0 gives "unknown".
std::string bytes_text(uint64_t bytes) {
    char text[64];
    if (bytes == 0)
        std::snprintf(text, sizeof text, "unknown");
    else if (bytes >= 1000000000ull)
        std::snprintf(text, sizeof text, "%llu bytes (%.1f GB)", static_cast<unsigned long long>(bytes), bytes / 1e9);
    else
        std::snprintf(text, sizeof text, "%llu bytes (%.1f MB)", static_cast<unsigned long long>(bytes), bytes / 1e6);
    return text;
}

}  // namespace

bool names_nvme_device(const std::string& path) {
    BlockDisk disk;
    std::string ignored;
    return resolve_block_disk(path, &disk, &ignored) && disk.nvme();
}

int open_device(const std::string& path, Access access, Device* d, std::string* error) {
    d->path = path;
    if (!resolve_block_disk(path, &d->disk, error)) return service_exit::kExitNoDevice;
    const std::string& node = d->disk.node;
    d->nvme = d->disk.nvme();
    // These globals are set before any refusal or open, so they name this device even when the
    // open then fails. A node name that does not fit with its terminating zero leaves gdrvName all
    // zeros.
    bnvme_dev = d->nvme ? 1 : 0;
    std::memset(gdrvName, 0, sizeof gdrvName);
    if (node.size() < sizeof gdrvName) std::memcpy(gdrvName, node.data(), node.size());

    // The partition and in-use checks run before the open, so a refused change opens nothing.
    if (access == Access::Exclusive) {
        int refused = refuse_change(path, d->disk, error);
        if (refused != service_exit::kExitOk) return refused;
    }
    int flags = O_RDWR;
    // Only an exclusive open adds O_EXCL, which on a Linux block device fails with EBUSY while the
    // disk is mounted or held; that case gets its own message and status below.
    if (d->nvme) flags |= O_NONBLOCK;
    if (access == Access::Exclusive) flags |= O_EXCL;
    d->fd = sys_open(node.c_str(), flags);
    if (d->fd < 0) {
        int err = errno;
        if (err == EBUSY) {
            *error = path + " is in use (mounted, holding a mounted partition, swap, or held by another driver)";
            return service_exit::kExitInUse;
        }
        *error = open_failure(path, err);
        return service_exit::kExitNoDevice;
    }

    if (d->nvme) {
        NvmeIdentifyController id{};
        if (nvme_identify(d->fd, 1, 1, id.bytes) != 0) {
            // An identification failure closes the descriptor so that, as on every other failure,
            // the caller is left with nothing open.
            close_device(d);
            *error = "identification failed: " + path + " did not answer Identify Controller";
            return service_exit::kExitNoDevice;
        }
        d->model = id.model();
        d->serial = id.serial();
        d->firmware = id.firmware();
        // A controller node reports all its namespaces and their total; a namespace node reports
        // only its own capacity.
        if (d->disk.kind == DiskKind::NvmeController) {
            controller_namespaces(d, id);
        } else {
            // The namespace the path names, not always the first.
            if (!d->disk.nsid) d->disk.nsid = nvme_node_nsid(d->fd);
            uint64_t bytes = 0;
            // capacity_bytes stays 0, shown as unknown, when the nsid is still 0 or the capacity
            // query fails.
            if (d->disk.nsid && nvme_namespace_capacity(d->fd, d->disk.nsid, &bytes)) d->capacity_bytes = bytes;
        }
    } else {
        // The raw IDENTIFY DEVICE data stays in d->ata, where the erase commands read the security
        // state and time estimates.
        if (!Identify(d->fd, d->ata.bytes)) {
            close_device(d);
            *error = "identification failed: " + path + " did not answer IDENTIFY DEVICE";
            return service_exit::kExitNoDevice;
        }
        d->model = d->ata.model();
        d->serial = d->ata.serial();
        d->firmware = d->ata.firmware();
        d->capacity_bytes = ata_capacity_bytes(d->ata);
    }
    return service_exit::kExitOk;
}

// Setting fd to -1 makes a second call do nothing.
void close_device(Device* d) {
    if (d->fd >= 0) sys_close(d->fd);
    d->fd = -1;
}

nlohmann::json identity_json(const Device& d) {
    // The identity's raw bytes in hex too: the document's strings lose what is not UTF-8.
    nlohmann::json j = {{"device", d.path},
                        {"interface", d.nvme ? "NVMe" : "SATA"},
                        {"model", d.model},
                        {"serial", d.serial},
                        {"firmware", d.firmware},
                        {"model_hex", hex_bytes(d.model)},
                        {"serial_hex", hex_bytes(d.serial)},
                        {"firmware_hex", hex_bytes(d.firmware)},
                        {"capacity_bytes", d.capacity_bytes}};
    if (d.disk.node != d.path) j["node"] = d.disk.node;
    if (d.disk.partition) {
        j["partition"] = d.disk.partition;
        j["whole_disk"] = d.disk.whole;
    }
    // nsid appears only for a namespace; a controller gets a namespaces array instead, empty when
    // none were found.
    if (d.disk.kind == DiskKind::NvmeNamespace) j["nsid"] = d.disk.nsid;
    if (d.disk.kind == DiskKind::NvmeController) {
        j["namespaces"] = nlohmann::json::array();
        for (const NamespaceCapacity& n : d.namespaces)
            j["namespaces"].push_back({{"nsid", n.nsid}, {"capacity_bytes", n.bytes}});
    }
    return j;
}

std::string identity_text(const Device& d) {
    std::string text = d.path + "\n";
    if (d.disk.node != d.path) text += "  Node:      " + d.disk.node + "\n";
    // The drive-supplied strings pass through terminal_safe in the text form only; the JSON form
    // keeps them as read, with hex copies.
    text += std::string("  Interface: ") + (d.nvme ? "NVMe" : "SATA") + "\n  Model:     " + terminal_safe(d.model) +
            "\n  Serial:    " + terminal_safe(d.serial) + "\n  Firmware:  " + terminal_safe(d.firmware) +
            "\n  Capacity:  " + bytes_text(d.capacity_bytes) + "\n";
    // A controller with more than one namespace: each one's own.
    if (d.namespaces.size() > 1)
        for (const NamespaceCapacity& n : d.namespaces)
            text += "  Namespace " + std::to_string(n.nsid) + ": " + bytes_text(n.bytes) + "\n";
    return text;
}
