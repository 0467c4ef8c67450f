// SPDX-License-Identifier: Apache-2.0
// The kernel tier's scan rows on the simulator made like the whole guest: the AHCI disk, the
// partitioned disk with swap on partition 2 and a model that is not UTF-8, the NVMe controller
// with its one namespace, and the names the guest makes. Output, standard error and status must
// be what the tier expects from the real kernel.
#include "e2e/kernel_tier_drives.h"
#include "e2e/service_fixture.h"
#include "support/kernel_tier.h"

namespace {

class ServiceScanKernelTierAgreement : public ServiceSim {};

TEST_F(ServiceScanKernelTierAgreement, ScanRowsPrintWhatTheKernelTierExpects) {
    make_kernel_tier_drives([this](const std::vector<std::string>& args) { return ctl(args); });
    // The guest has no bystanders; its SCSI generic node is no block device, and its namespace
    // is the controller's own.
    for (const char* node : {"/dev/sdc", "/dev/nvme1", "/dev/sg0", "/dev/nvme0n1"}) ctl({"remove", node});
    auto setting = [](const char* name) { return kernel_tier_device_setting(name); };
    ctl({"set", "/dev/nvme0", "namespaces=" + setting("NVME_SECTORS")});
    ctl({"add", "/dev/sdb", "sata"});
    ctl({"set", "/dev/sdb", "model=Tarvik \xe9t\xe9", "serial=" + setting("PART_SERIAL"),
         std::string("firmware=") + kQemuDiskFirmware, "sectors=" + setting("PART_SECTORS"), "snapshot-feature=0",
         "security-feature=0",
         "partitions=" + setting("PART1_START") + "+" + setting("PART1_SECTORS") + "," + setting("PART2_START") + "+" +
             setting("PART2_SECTORS") + ":swap"});
    ctl({"link", "/dev/disk/by-id/ata-MK-TIER_PART_DISK_MKTIER0002", "../../sdb"});
    ctl({"link", "/dev/disk/by-id/ata-MK-TIER_PART_DISK_MKTIER0002-part1", "../../sdb1"});
    ctl({"link", "/dev/disk/by-id/ata-MK-TIER_SATA_DISK_MKTIER0001", "../../sda"});
    ctl({"link", "/dev/disk/by-path/pci-0000:00:04.0", "../../nvme0n1"});
    for (const char* row : {"service-scan", "service-scan-json"}) {
        SCOPED_TRACE(row);
        std::vector<std::string> words = kernel_tier_row(row);
        ASSERT_GE(words.size(), 6u) << "no such row in cases.sh";
        EXPECT_EQ(words[4], "morrowkeep-service");
        ProcessResult r = service(std::vector<std::string>(words.begin() + 5, words.end()));
        EXPECT_EQ(kernel_tier_filtered(row, r.out), kernel_tier_file("expected/" + std::string(row) + ".out"));
        EXPECT_EQ(std::to_string(r.status), words[2]);
        EXPECT_EQ(r.err, kernel_tier_optional_file("expected/" + std::string(row) + ".err"));
    }
    for (const char* drive : {"/dev/sda", "/dev/sdb", "/dev/nvme0"})
        EXPECT_TRUE(only_identification(log(drive))) << drive;
}

}  // namespace
