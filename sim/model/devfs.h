// SPDX-License-Identifier: Apache-2.0
// The simulated machine's /dev, /sys and /proc as the device layer reads them: a node for every
// drive, partition and namespace, the symlinks set with morrowkeep-simctl, the sysfs view of
// whole disks, partitions, holders and NVMe controllers, and the mount and swap tables. Built
// again whenever the machine's links or its drives' layout changed, so it always agrees with it.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "sim/model/machine.h"

namespace sim {

// As stat(2), realpath(3), reading a file and listing a folder would; false or -1 set errno.
int fs_stat(Machine& m, const std::string& path, struct stat* st);
bool fs_realpath(Machine& m, const std::string& path, std::string* resolved);
bool fs_read(Machine& m, const std::string& path, std::string* text);
bool fs_list(Machine& m, const std::string& path, std::vector<std::string>* names);

}  // namespace sim
