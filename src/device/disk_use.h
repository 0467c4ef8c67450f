// SPDX-License-Identifier: Apache-2.0
// Whether a whole disk is in use: the disk or any of its partitions mounted, used as swap, held
// by device-mapper, md or LVM (sysfs holders/), backing a loop device (sysfs
// loop/backing_file), or opened exclusively by another program.
#pragma once

#include <string>
#include <vector>

#include "device/block_disk.h"

struct DiskUse {
    std::string node;  // the partition or the disk: /dev/sdb2
    std::string how;   // "mounted on /boot", "swap", "held by dm-0", "the backing of /dev/loop0", ...
};

// Every use of the disk and its partitions; empty when none is seen. Opens each node once with
// O_EXCL (read-only) to see a claim the tables do not show; sends nothing to the drive.
std::vector<DiskUse> disk_uses(const BlockDisk& disk);

// "/dev/sdb2 is swap; /dev/sdb3 is mounted on /home"
std::string describe_uses(const std::vector<DiskUse>& uses);
