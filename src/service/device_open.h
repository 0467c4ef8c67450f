// Opening a device through the OS seam and identifying it: the path resolved to its node, whole
// disk and kind through sysfs (never by its spelling), the identity texts and the capacity; for
// commands that change the drive, a whole disk only, none of it in use, opened exclusively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/block_disk.h"
#include <morrowkeep/device/identify_data.h>

struct NamespaceCapacity {
    uint32_t nsid = 0;
    uint64_t bytes = 0;
};

struct Device {
    std::string path;  // as named
    BlockDisk disk;    // what it resolved to
    bool nvme = false;
    int fd = -1;
    std::string model, serial, firmware;
    // A namespace's own capacity; a controller's total (TNVMCAP) where it gives one, else the sum
    // of its namespaces'. 0: unknown.
    uint64_t capacity_bytes = 0;
    std::vector<NamespaceCapacity> namespaces;  // a controller's active namespaces
    AtaIdentifyData ata{};                      // SATA only
};

enum class Access {
    Shared,  // reports: also on a mounted drive
    // Changes, which reach the whole drive: refused for a partition (naming the whole disk) and
    // while the disk or any partition of it is in use. Only SATA block devices take changes; an
    // NVMe controller node is a character device, on which O_EXCL means nothing.
    Exclusive,
};

// True when `path` leads to an NVMe controller or namespace, as sysfs tells.
bool names_nvme_device(const std::string& path);

// Opens and identifies `path`; sets bnvme_dev for the snapshot channel. Returns service_exit::kExitOk, or
// service_exit::kExitNoDevice / service_exit::kExitInUse / service_exit::kExitUsage (a partition named for a change)
// with `error` saying why (nothing open then, nothing sent).
int open_device(const std::string& path, Access access, Device* device, std::string* error);
void close_device(Device* device);

// The identity as a JSON object, and as text lines for people.
nlohmann::json identity_json(const Device& device);
std::string identity_text(const Device& device);
