// Opening a device through the OS seam and identifying it: SATA or NVMe by the path, as the
// utility decides, the identity texts and the capacity, and for commands that change the drive an
// exclusive open that fails while the device is in use.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "device/identify_data.h"

struct Device {
    std::string path;
    bool nvme = false;
    int fd = -1;
    std::string model, serial, firmware;
    uint64_t capacity_bytes = 0;  // 0: unknown
    AtaIdentifyData ata{};        // SATA only
};

enum class Access {
    Shared,  // reports: also on a mounted drive
    // Changes: refused while the device is in use. Only SATA block devices take changes; an NVMe
    // controller node is a character device, on which O_EXCL means nothing.
    Exclusive,
};

// Opens and identifies `path`; sets bnvme_dev for the snapshot channel. Returns kExitOk, or
// kExitNoDevice / kExitInUse with `error` saying why (nothing open then).
int open_device(const std::string& path, Access access, Device* device, std::string* error);
void close_device(Device* device);

// The identity as a JSON object, and as text lines for people.
nlohmann::json identity_json(const Device& device);
std::string identity_text(const Device& device);
