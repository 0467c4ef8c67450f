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
    make_kernel_tier_partitioned_disk([this](const std::vector<std::string>& args) { return ctl(args); },
                                      {"model=Tarvik \xe9t\xe9"});
    auto run = [this](const std::vector<std::string>& args) { return service(args); };
    for (const char* row : {"service-scan", "service-scan-json"}) expect_kernel_tier_service_row(row, run);
    for (const char* drive : {"/dev/sda", "/dev/sdb", "/dev/nvme0"})
        EXPECT_TRUE(only_identification(log(drive))) << drive;
}

}  // namespace
