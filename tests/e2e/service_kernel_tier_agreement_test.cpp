// The service's rows of the real-kernel tier, run on morrowkeep-service-sim with the simulated
// machine made like the tier's emulated drives. Output, standard error and status must be what
// the tier expects from the real kernel, so that a simulator answering otherwise fails here too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/kernel_tier_drives.h"
#include "e2e/service_fixture.h"
#include "support/kernel_tier.h"

namespace {

class ServiceKernelTierAgreement : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        make_kernel_tier_drives([this](const std::vector<std::string>& args) { return ctl(args); });
    }
};

// SMART READ DATA on the disk and the disk's health are left out: its attribute table is QEMU's
// own, which the simulated drive does not copy. The password file the guest makes is replaced by one of the test's.
TEST_F(ServiceKernelTierAgreement, RowsPrintWhatTheKernelTierExpects) {
    const std::string guest_password = "/tmp/erase-password";
    const std::string password = file("erase-password", "not-a-secret\n");
    const char* const rows[] = {
        "service-identify",           "service-status-json",         "service-status-nvme",
        "service-smart-nvme",         "service-overwrite-unguarded", "service-crypto-unguarded",
        "service-secure-unguarded",   "service-secure-erase",        "service-secure-erase-json",
        "service-secure-erase-nvme",  "service-health-nvme",         "service-health-json",
        "service-crypto-no-sanitize", "service-erase-status-sata",
    };
    // The identify row's .sed folds the controller's firmware revision as the tier does.
    auto run = [this](const std::vector<std::string>& args) { return service(args); };
    for (const char* row : rows) expect_kernel_tier_service_row(row, run, {{guest_password, password}});
    // Nothing changed the disk: no write, no scramble, no password.
    std::string disk = ctl({"show", "/dev/sda"});
    for (const char* unchanged : {"\nwrites=0\n", "\ncrypto-scrambles=0\n", "\npassword=none\n"})
        EXPECT_NE(disk.find(unchanged), std::string::npos) << unchanged << " in\n" << disk;
}

// The in-use rows of loop devices set up on the disk and on the namespace (the guest's loop1 on
// the namespace, loop2 on the disk): refused, nothing sent.
TEST_F(ServiceKernelTierAgreement, LoopDeviceRowsPrintWhatTheKernelTierExpects) {
    ctl({"remove", "/dev/nvme0n1"});
    ctl({"set", "/dev/nvme0", "namespaces=" + kernel_tier_device_setting("NVME_SECTORS"), "namespace-use=loop"});
    ctl({"set", "/dev/sda", "loop-backing=1"});
    const std::string password = file("erase-password", "not-a-secret\n");
    auto run = [this](const std::vector<std::string>& args) { return service(args); };
    for (const char* row :
         {"service-loop-overwrite", "service-loop-secure", "service-loop-crypto", "service-loop-format-nvme"})
        expect_kernel_tier_service_row(row, run, {{"/tmp/erase-password", password}});
    for (const char* drive : {"/dev/sda", "/dev/nvme0"}) EXPECT_TRUE(log(drive).empty()) << drive;
}

// The overwrite rows write the disk, so they stand apart: on the write-protected disk (blockdev
// --setro in the guest, read-only=1 here) the first chunk fails with the kernel's reason; then
// every chunk written with direct I/O, the last a short one, and the whole disk read back.
TEST_F(ServiceKernelTierAgreement, TheOverwriteRowsPrintWhatTheKernelTierExpects) {
    struct Case {
        const char* row;
        const char* read_only;
        const char* writes;
    } cases[] = {
        {"service-overwrite-readonly", "1", "\nwrites=0\n"},
        {"service-overwrite-verify", "0", "\nwrites=257\n"},  // 256 chunks and one of 7 sectors
    };
    auto run = [this](const std::vector<std::string>& args) { return service(args); };
    for (const Case& c : cases) {
        ctl({"set", "/dev/sda", std::string("read-only=") + c.read_only});
        expect_kernel_tier_service_row(c.row, run);
        EXPECT_NE(ctl({"show", "/dev/sda"}).find(c.writes), std::string::npos) << c.row;
    }
}

}  // namespace

namespace {

// The NVMe erasure rows, on the controller made as the kernel makes it: /dev/nvme0n1 its one
// namespace, holding data. QEMU's controller formats it and offers no sanitize (SANICAP 0, as the
// simulated controller's default).
class ServiceNvmeEraseKernelTierAgreement : public ServiceSim {};

TEST_F(ServiceNvmeEraseKernelTierAgreement, FormatAndSanitizeRowsPrintWhatTheKernelTierExpects) {
    make_kernel_tier_drives([this](const std::vector<std::string>& args) { return ctl(args); });
    ctl({"remove", "/dev/nvme0n1"});
    ctl({"set", "/dev/nvme0", "namespaces=" + kernel_tier_device_setting("NVME_SECTORS")});
    auto run = [this](const std::vector<std::string>& args) { return service(args); };
    for (const char* row : {"service-format-nvme", "service-sanitize-nvme"}) expect_kernel_tier_service_row(row, run);
    // The format erased the namespace; the sanitize sent nothing.
    EXPECT_EQ(shown("/dev/nvme0", "namespace-data"), "zero");
    EXPECT_EQ(shown("/dev/nvme0", "formats"), "1");
    for (const std::string& line : log("/dev/nvme0")) {
        EXPECT_EQ(line.find("opcode=84"), std::string::npos) << line;
    }
}

// The metrics file of both drives, as the tier's row prints it after the status text: the series,
// their values and the info series' labels as the real drivers give them.
TEST_F(ServiceKernelTierAgreement, MetricsFileIsWhatTheKernelTierExpects) {
    const char row[] = "service-status-prometheus";
    std::vector<std::string> words = kernel_tier_row(row);
    ASSERT_GE(words.size(), 6u) << "no such row in cases.sh";
    const std::string prom = files_.path() + "/morrowkeep.prom";
    ProcessResult r = service({"status", "--prometheus", prom, "/dev/sda", "/dev/nvme0"});
    EXPECT_EQ(std::to_string(r.status), words[2]);
    EXPECT_EQ(kernel_tier_filtered(row, r.out + read_file(prom)),
              kernel_tier_file("expected/" + std::string(row) + ".out"));
}

}  // namespace
