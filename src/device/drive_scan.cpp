// SPDX-License-Identifier: Apache-2.0
#include "device/drive_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>

#include "device/block_disk.h"
#include <morrowkeep/device/capacity.h>
#include "device/drive_models.h"
#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/nvme_passthru.h>
#include <morrowkeep/sys/sys.h>

namespace {

// Returns the part after the last slash, or the whole path when there is none; ".../bus/scsi"
// gives "scsi".
std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A SCSI device of type 0 (direct access) behind a /sys/block folder: a SATA disk through libata,
// a disk behind a SAT bridge, a SCSI disk. Virtual block devices (loop, dm, md, zram) have no
// device behind them; optical drives are type 5; NVMe namespaces belong to their controller.
bool scsi_disk(const std::string& sysfs) {
    std::string device, subsystem, type;
    // Virtual block devices have no device link, so the realpath fails and they are skipped here.
    if (!sys_realpath((sysfs + "/device").c_str(), &device)) return false;
    if (!sys_realpath((device + "/subsystem").c_str(), &subsystem) || base_name(subsystem) != "scsi") return false;
    // The type attribute is trimmed by sysfs_value, then must read exactly "0".
    return sys_read_file((device + "/type").c_str(), &type) && sysfs_value(type) == "0";
}

// How good a /dev/disk/by-id name is for finding the drive again: the ones made of model and
// serial number first, then those of a bridge, of the SCSI layer, of the world wide name.
int by_id_rank(const std::string& name) {
    auto starts = [&](const char* prefix) { return name.compare(0, std::strlen(prefix), prefix) == 0; };
    // Checked before the generic "nvme-" prefix, which would otherwise give these rank 0; they
    // rank with wwn- names.
    if (starts("nvme-eui.") || starts("nvme-nvme.")) return 3;
    if (starts("ata-") || starts("nvme-")) return 0;
    if (starts("usb-")) return 1;
    if (starts("scsi-")) return 2;
    if (starts("wwn-")) return 3;
    return 4;
}

// Each node's best /dev/disk/by-id name.
std::map<std::string, std::string> by_id_names() {
    std::map<std::string, std::string> best;
    std::vector<std::string> names;
    if (!sys_list_dir("/dev/disk/by-id", &names)) return best;
    // Sorting makes ties stable: only a strictly better rank replaces a stored name, so on equal
    // rank the first name in sorted order wins.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string node;
        // Keyed by the resolved target, so every alias of one node competes for it; a link that
        // does not resolve is skipped.
        if (!sys_realpath(("/dev/disk/by-id/" + name).c_str(), &node)) continue;
        auto it = best.find(node);
        // The stored value is a full path, so base_name recovers its by-id name to rank it.
        if (it == best.end() || by_id_rank(name) < by_id_rank(base_name(it->second)))
            best[node] = "/dev/disk/by-id/" + name;
    }
    return best;
}

std::string found(const std::map<std::string, std::string>& names, const std::string& node) {
    auto it = names.find(node);
    return it == names.end() ? "" : it->second;
}

std::string open_failure(const std::string& node, int err) { return "cannot open " + node + ": " + std::strerror(err); }

void identify_disk(ScannedDrive* d) {
    int fd = sys_open(d->node.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        d->error = open_failure(d->node, errno);
        return;
    }
    // The fd is closed right after IDENTIFY and before any parsing. A silent drive leaves
    // identified false with the reason in error.
    AtaIdentifyData id{};
    bool answered = Identify(fd, id.bytes);
    sys_close(fd);
    if (!answered) {
        d->error = d->node + " did not answer IDENTIFY DEVICE";
        return;
    }
    d->identified = true;
    d->model = id.model();
    d->serial = id.serial();
    d->firmware = id.firmware();
    d->capacity_bytes = ata_capacity_bytes(id);
}

void identify_controller(ScannedDrive* d, const BlockDisk& disk, const std::map<std::string, std::string>& names) {
    int fd = sys_open(d->node.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        d->error = open_failure(d->node, errno);
        return;
    }
    NvmeIdentifyController id{};
    if (nvme_identify(fd, 1, 1, id.bytes) != 0) {
        sys_close(fd);
        d->error = d->node + " did not answer Identify Controller";
        return;
    }
    // Namespace capacities are read while the controller fd is still open; it is closed only
    // afterwards.
    NvmeCapacity capacity = nvme_controller_capacity(fd, id.bytes, disk.namespaces);
    sys_close(fd);
    d->identified = true;
    d->model = id.model();
    d->serial = id.serial();
    d->firmware = id.firmware();
    d->capacity_bytes = capacity.total_bytes;
    for (const auto& [nsid, bytes] : capacity.namespaces) {
        ScannedNamespace n;
        n.nsid = nsid;
        n.capacity_bytes = bytes;
        // A namespace found by probing rather than listed by sysfs keeps an empty node.
        for (const NamespaceNode& listed : disk.namespaces)
            if (listed.nsid == nsid) n.node = listed.node;
        n.by_id = found(names, n.node);
        d->namespaces.push_back(n);
    }
}

}  // namespace

NvmeCapacity nvme_controller_capacity(int fd, const unsigned char* identify_controller,
                                      const std::vector<NamespaceNode>& listed) {
    // Namespace ids come from sysfs, sorted ascending. Only when sysfs lists none are ids 1 to NN
    // probed, capped at 16: NN 32 probes 1-16, and NN 0 probes none.
    std::vector<uint32_t> ids;
    for (const NamespaceNode& n : listed) ids.push_back(n.nsid);
    std::sort(ids.begin(), ids.end());
    if (ids.empty()) {
        uint32_t count = nvme_namespace_count(identify_controller);
        for (uint32_t nsid = 1; nsid <= count && nsid <= 16; ++nsid) ids.push_back(nsid);
    }
    NvmeCapacity c;
    uint64_t sum = 0;
    for (uint32_t nsid : ids) {
        uint64_t bytes = 0;
        // A namespace whose Identify fails or that reports 0 bytes (inactive) is left out of both
        // the list and the sum.
        if (nvme_namespace_capacity(fd, nsid, &bytes) && bytes) {
            c.namespaces.push_back({nsid, bytes});
            sum += bytes;
        }
    }
    uint64_t total = nvme_controller_total_bytes(identify_controller);
    // TNVMCAP wins when given. Otherwise the namespaces are summed: two of 500,107,862,016 bytes
    // give 1,000,215,724,032.
    c.total_bytes = total ? total : sum;
    return c;
}

std::vector<ScannedDrive> scan_drives() {
    std::vector<ScannedDrive> drives;
    std::map<std::string, std::string> names = by_id_names();
    struct Source {
        const char* folder;
        DiskKind kind;
    };
    // /sys/block comes first, then /sys/class/nvme, each sorted by name, so SATA and SCSI disks
    // come before NVMe controllers.
    for (const Source& source :
         {Source{"/sys/block", DiskKind::Disk}, Source{"/sys/class/nvme", DiskKind::NvmeController}}) {
        std::vector<std::string> entries;
        if (!sys_list_dir(source.folder, &entries)) continue;
        std::sort(entries.begin(), entries.end());
        for (const std::string& entry : entries) {
            // Only /sys/block entries are filtered through scsi_disk; NVMe class entries rely on
            // resolution alone.
            if (source.kind == DiskKind::Disk && !scsi_disk(std::string(source.folder) + "/" + entry)) continue;
            // The node devtmpfs makes for the entry ("!" stands for a folder), resolved as every
            // command resolves it, so that the kind comes from sysfs.
            std::string node = "/dev/" + entry;
            std::replace(node.begin(), node.end(), '!', '/');
            BlockDisk disk;
            std::string error;
            // An entry is dropped, with its error discarded, when resolution fails, lands on
            // another kind than its source folder, or names a partition.
            if (!resolve_block_disk(node, &disk, &error) || disk.kind != source.kind || disk.partition) continue;
            ScannedDrive d;
            d.node = disk.node;
            d.kind = disk.kind;
            d.by_id = found(names, d.node);
            if (d.nvme())
                identify_controller(&d, disk, names);
            else
                identify_disk(&d);
            // Only identified drives are judged, so an unidentified one keeps the default tarvik
            // value.
            if (d.identified) d.tarvik = is_tarvik_drive(d.model, d.firmware);
            // Drives that failed to open or identify are still listed, carrying their error text.
            drives.push_back(d);
        }
    }
    return drives;
}

std::string stable_drive_name(const ScannedDrive& drive) {
    // Prefers the drive's own by-id name, then the first namespace's (in ascending nsid order),
    // and falls back to the node.
    if (!drive.by_id.empty()) return drive.by_id;
    for (const ScannedNamespace& n : drive.namespaces)
        if (!n.by_id.empty()) return n.by_id;
    return drive.node;
}
