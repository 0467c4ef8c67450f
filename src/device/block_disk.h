// SPDX-License-Identifier: Apache-2.0
// What a path names, found through /dev and sysfs and never from its spelling: the device node
// behind symlinks such as /dev/disk/by-id/..., its whole disk and the disk's kind (a SATA or
// SCSI disk, an NVMe controller, an NVMe namespace), and whether the node is a partition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class DiskKind {
    Disk,            // SATA or SCSI disk (or its SCSI generic node)
    NvmeController,  // /dev/nvmeN, a character device
    NvmeNamespace,   // /dev/nvmeNnM, a block device
};

struct NamespaceNode {
    std::string node;  // /dev/nvme0n2
    uint32_t nsid = 0;
};

struct BlockDisk {
    std::string node;  // the node the path leads to: /dev/sdb1
    DiskKind kind = DiskKind::Disk;
    int partition = 0;                      // the partition's number when the node is one, else 0
    std::string whole;                      // the whole disk's node: /dev/sdb (the node itself when whole)
    std::string whole_sysfs;                // the whole disk's sysfs folder; empty when sysfs does not show it
    uint32_t nsid = 0;                      // a namespace's id, when sysfs gives it
    std::string controller;                 // a namespace's controller node (/dev/nvme0), when sysfs gives it
    std::vector<NamespaceNode> namespaces;  // a controller's namespaces, as sysfs lists them
    bool nvme() const { return kind != DiskKind::Disk; }
};

// Resolves `path`. False with `error` when it leads nowhere, to something that is not a device
// node, or to a device that is not a drive.
bool resolve_block_disk(const std::string& path, BlockDisk* out, std::string* error);

// One partition or the whole disk: its node and sysfs folder.
struct DiskMember {
    std::string node;
    std::string sysfs;
};
// The whole disk first, then each of its partitions as sysfs lists them.
std::vector<DiskMember> disk_members(const BlockDisk& disk);

const char* disk_kind_name(DiskKind kind);

// A sysfs attribute's value without the newline (and blanks) the kernel ends it with.
std::string sysfs_value(std::string text);
