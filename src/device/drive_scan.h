// SPDX-License-Identifier: Apache-2.0
// The machine's drives, found through sysfs: whole SATA/SCSI disks (libata and SAT bridges: a
// SCSI device of type 0, direct access) and NVMe controllers with their namespaces. Partitions,
// loop, device-mapper, md, zram and optical (sr) devices are not drives. Each drive is opened
// read-only and sent IDENTIFY only (IDENTIFY DEVICE, or NVMe Identify Controller and Identify
// Namespace for its capacity).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/block_disk.h"

struct ScannedNamespace {
    std::string node;   // /dev/nvme0n1; empty when sysfs shows no node for it
    std::string by_id;  // its /dev/disk/by-id name; empty when udev made none
    uint32_t nsid = 0;
    uint64_t capacity_bytes = 0;
};

struct ScannedDrive {
    std::string node;                // /dev/sda, /dev/nvme0
    std::string by_id;               // the stable /dev/disk/by-id name; empty when there is none
    DiskKind kind = DiskKind::Disk;  // Disk or NvmeController
    // False when it could not be opened or did not answer IDENTIFY: `error` says which; the
    // identity fields are then empty.
    bool identified = false;
    std::string error;
    std::string model, serial, firmware;  // as the drive reports them, without the padding blanks
    uint64_t capacity_bytes = 0;          // 0: unknown
    bool tarvik = false;
    std::vector<ScannedNamespace> namespaces;  // an NVMe controller's active namespaces
    bool nvme() const { return kind != DiskKind::Disk; }
};

// Every drive of the machine, SATA/SCSI disks first, each kind in the order of its node's name.
std::vector<ScannedDrive> scan_drives();

// The name a report gives a drive: its /dev/disk/by-id name, which stays when the kernel numbers
// the drives otherwise at the next boot. udev links an NVMe controller's namespaces, not the
// controller: the first namespace with a link lends it. The node where there is no link at all.
std::string stable_drive_name(const ScannedDrive& drive);

// A controller's active namespaces: those sysfs lists (`listed`), else each the controller reports
// active among the first 16 it may have; with the controller's capacity (its TNVMCAP where it
// gives one, else the namespaces' sum). Sends Identify Namespace only.
struct NvmeCapacity {
    uint64_t total_bytes = 0;
    std::vector<std::pair<uint32_t, uint64_t>> namespaces;  // nsid, bytes
};
NvmeCapacity nvme_controller_capacity(int fd, const unsigned char* identify_controller,
                                      const std::vector<NamespaceNode>& listed);
