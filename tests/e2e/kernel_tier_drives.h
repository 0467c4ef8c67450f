// The simulated machine made like the real-kernel tier's emulated drives: their identity, no
// snapshot feature, no security or sanitize feature set on the disk; the disk also as /dev/sg0
// and the controller also as /dev/nvme0n1.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/kernel_tier.h"
#include "support/process.h"

// QEMU's own texts, which the tier's test cannot set: the disk's firmware revision and the
// controller's model. The controller's firmware revision stands for QEMU's version.
const char kQemuDiskFirmware[] = "2.5+";
const char kQemuControllerModel[] = "QEMU NVMe Ctrl";
const char kControllerFirmware[] = "7.2.22";

inline void make_kernel_tier_drives(const std::function<std::string(const std::vector<std::string>&)>& ctl) {
    const std::vector<std::string> sata = {
        "model=" + kernel_tier_device_setting("SATA_MODEL"), "serial=" + kernel_tier_device_setting("SATA_SERIAL"),
        std::string("firmware=") + kQemuDiskFirmware, "sectors=" + kernel_tier_device_setting("SATA_SECTORS"),
        "snapshot-feature=0", "security-feature=0", "sanitize-feature=0",
        // QEMU's attribute 190 and 9: 31 C, 1 hour
        "temperature=31", "power-on-hours=1"};
    const std::vector<std::string> nvme = {
        std::string("model=") + kQemuControllerModel, "serial=" + kernel_tier_device_setting("NVME_SERIAL"),
        std::string("firmware=") + kControllerFirmware, "sectors=" + kernel_tier_device_setting("NVME_SECTORS"),
        "snapshot-feature=0",
        // QEMU's health log: 323 K, no spare and no threshold given, nothing used, never cycled.
        "temperature=50", "available-spare=0", "spare-threshold=0", "percentage-used=0", "power-cycles=0",
        "power-on-hours=0",
        // QEMU's controller offers no Device Self-test (OACS bit 4 clear).
        "self-test-feature=0"};
    ctl({"add", "/dev/sg0", "sata"});
    ctl({"add", "/dev/nvme0n1", "nvme"});
    for (const char* path : {"/dev/sda", "/dev/sg0", "/dev/nvme0", "/dev/nvme0n1"}) {
        std::vector<std::string> args = {"set", path};
        const std::vector<std::string>& keys = std::string(path).find("nvme") == std::string::npos ? sata : nvme;
        args.insert(args.end(), keys.begin(), keys.end());
        ctl(args);
    }
}

// The tier's partitioned disk at /dev/sdb (swap on partition 2), the controller's one namespace,
// and the names the guest makes for them. `extra` are further keys of the disk.
inline void make_kernel_tier_partitioned_disk(const std::function<std::string(const std::vector<std::string>&)>& ctl,
                                              const std::vector<std::string>& extra = {}) {
    auto setting = [](const char* name) { return kernel_tier_device_setting(name); };
    ctl({"set", "/dev/nvme0", "namespaces=" + setting("NVME_SECTORS")});
    ctl({"add", "/dev/sdb", "sata"});
    std::vector<std::string> disk = {"set",
                                     "/dev/sdb",
                                     "serial=" + setting("PART_SERIAL"),
                                     std::string("firmware=") + kQemuDiskFirmware,
                                     "sectors=" + setting("PART_SECTORS"),
                                     "snapshot-feature=0",
                                     "security-feature=0",
                                     "sanitize-feature=0",
                                     "partitions=" + setting("PART1_START") + "+" + setting("PART1_SECTORS") + "," +
                                         setting("PART2_START") + "+" + setting("PART2_SECTORS") + ":swap"};
    disk.insert(disk.end(), extra.begin(), extra.end());
    ctl(disk);
    ctl({"link", "/dev/disk/by-id/ata-MK-TIER_PART_DISK_MKTIER0002", "../../sdb"});
    ctl({"link", "/dev/disk/by-id/ata-MK-TIER_PART_DISK_MKTIER0002-part1", "../../sdb1"});
    ctl({"link", "/dev/disk/by-id/ata-MK-TIER_SATA_DISK_MKTIER0001", "../../sda"});
    ctl({"link", "/dev/disk/by-path/pci-0000:00:04.0", "../../nvme0n1"});
}

// Runs a row of the tier's morrowkeep-service cases with `service` and expects the tier's output,
// standard error and status. `replaced`: a guest's path and the file that stands for it here.
inline void expect_kernel_tier_service_row(const std::string& row,
                                           const std::function<ProcessResult(const std::vector<std::string>&)>& service,
                                           const std::vector<std::pair<std::string, std::string>>& replaced = {}) {
    SCOPED_TRACE(row);
    std::vector<std::string> words = kernel_tier_row(row);
    ASSERT_GE(words.size(), 6u) << "no such row in cases.sh";
    EXPECT_EQ(words[4], "morrowkeep-service");
    std::vector<std::string> args(words.begin() + 5, words.end());
    for (std::string& a : args)
        for (const auto& [guest, here] : replaced)
            if (a == guest) a = here;
    ProcessResult r = service(args);
    EXPECT_EQ(kernel_tier_filtered(row, r.out), kernel_tier_file("expected/" + row + ".out"));
    EXPECT_EQ(std::to_string(r.status), words[2]);
    EXPECT_EQ(r.err, kernel_tier_optional_file("expected/" + row + ".err"));
}
