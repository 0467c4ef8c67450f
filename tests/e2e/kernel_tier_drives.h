// The simulated machine made like the real-kernel tier's emulated drives: their identity, no
// snapshot feature, no security feature set on the disk; the disk also as /dev/sg0 and the
// controller also as /dev/nvme0n1.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/kernel_tier.h"

// QEMU's own texts, which the tier's test cannot set: the disk's firmware revision and the
// controller's model. The controller's firmware revision stands for QEMU's version.
const char kQemuDiskFirmware[] = "2.5+";
const char kQemuControllerModel[] = "QEMU NVMe Ctrl";
const char kControllerFirmware[] = "7.2.22";

inline void make_kernel_tier_drives(const std::function<std::string(const std::vector<std::string>&)>& ctl) {
    const std::vector<std::string> sata = {
        "model=" + kernel_tier_device_setting("SATA_MODEL"), "serial=" + kernel_tier_device_setting("SATA_SERIAL"),
        std::string("firmware=") + kQemuDiskFirmware, "sectors=" + kernel_tier_device_setting("SATA_SECTORS"),
        "snapshot-feature=0", "security-feature=0",
        // QEMU's attribute 190 and 9: 31 C, 1 hour
        "temperature=31", "power-on-hours=1"};
    const std::vector<std::string> nvme = {
        std::string("model=") + kQemuControllerModel, "serial=" + kernel_tier_device_setting("NVME_SERIAL"),
        std::string("firmware=") + kControllerFirmware, "sectors=" + kernel_tier_device_setting("NVME_SECTORS"),
        "snapshot-feature=0",
        // QEMU's health log: 323 K, no spare and no threshold given, nothing used, never cycled.
        "temperature=50", "available-spare=0", "spare-threshold=0", "percentage-used=0", "power-cycles=0",
        "power-on-hours=0"};
    ctl({"add", "/dev/sg0", "sata"});
    ctl({"add", "/dev/nvme0n1", "nvme"});
    for (const char* path : {"/dev/sda", "/dev/sg0", "/dev/nvme0", "/dev/nvme0n1"}) {
        std::vector<std::string> args = {"set", path};
        const std::vector<std::string>& keys = std::string(path).find("nvme") == std::string::npos ? sata : nvme;
        args.insert(args.end(), keys.begin(), keys.end());
        ctl(args);
    }
}
