// The utility's rows of the real-kernel tier, run on the simulated machine made like the tier's
// emulated drives: their identity, no snapshot feature. The simulator must print what the real
// kernel tier expects, byte for byte, and end with the status the tier's table gives, so that
// both tiers agree. Expected outputs, statuses and drive settings are read from tests/kernel/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/sim_fixture.h"
#include "support/kernel_tier.h"

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// QEMU's own texts, which the tier's test cannot set: the disk's firmware revision and the
// controller's model. The controller's firmware revision stands for QEMU's version.
const char kQemuDiskFirmware[] = "2.5+";
const char kQemuControllerModel[] = "QEMU NVMe Ctrl";
const char kControllerFirmware[] = "7.2.22";

class KernelTierAgreement : public SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        const std::vector<std::string> sata = {"model=" + kernel_tier_device_setting("SATA_MODEL"),
                                               "serial=" + kernel_tier_device_setting("SATA_SERIAL"),
                                               std::string("firmware=") + kQemuDiskFirmware,
                                               "sectors=" + kernel_tier_device_setting("SATA_SECTORS"),
                                               "snapshot-feature=0"};
        const std::vector<std::string> nvme = {std::string("model=") + kQemuControllerModel,
                                               "serial=" + kernel_tier_device_setting("NVME_SERIAL"),
                                               std::string("firmware=") + kControllerFirmware,
                                               "sectors=" + kernel_tier_device_setting("NVME_SECTORS"),
                                               "snapshot-feature=0"};
        // The rows reach the disk also as /dev/sg0 and the controller also as /dev/nvme0n1.
        ctl({"add", "/dev/sg0", "sata"});
        ctl({"add", "/dev/nvme0n1", "nvme"});
        for (const char* path : {"/dev/sda", "/dev/sg0", "/dev/nvme0", "/dev/nvme0n1"}) {
            std::vector<std::string> args = {"set", path};
            const std::vector<std::string>& keys = std::string(path).find("nvme") == std::string::npos ? sata : nvme;
            args.insert(args.end(), keys.begin(), keys.end());
            ctl(args);
        }
    }
};

TEST_F(KernelTierAgreement, UtilityRowsPrintWhatTheKernelTierExpects) {
    struct Case {
        const char* row;
        std::vector<std::string> args;
        std::string input;
    };
    // Every morrowkeep row but not-a-disk: the simulated machine has drive nodes only.
    const Case cases[] = {
        {"sata-state", {"/dev/sda", "-a"}, ""},
        {"sata-state-via-sg", {"/dev/sg0", "-a"}, ""},
        {"nvme-state", {"/dev/nvme0", "-a"}, ""},
        {"nvme-namespace-state", {"/dev/nvme0n1", "-a"}, ""},
        {"sata-time", {"/dev/sda", "-t"}, ""},
        {"sata-error-code", {"/dev/sda", "-s"}, ""},
        {"sata-backup", {"/dev/sda", "-b"}, "y\n"},
        {"sata-recovery", {"/dev/sda", "-r"}, ""},
        {"sata-erase", {"/dev/sda", "-e"}, ""},
        {"nvme-backup", {"/dev/nvme0", "-b"}, "y\n"},
        {"missing-sata-node", {"/dev/sdz", "-a"}, ""},
        {"missing-nvme-node", {"/dev/nvme9", "-a"}, ""},
        {"no-option", {"/dev/sda"}, ""},
        {"extra-argument", {"/dev/sda", "-a", "-b"}, ""},
        {"path-too-long", {"/dev/sdaaaaaaaaaaaaaa", "-a"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::vector<std::string> words = kernel_tier_row(c.row);
        ASSERT_GE(words.size(), 5u) << "no such row in cases.sh";
        // The row runs the utility with the same arguments: guest NAME STATUS INPUT morrowkeep ARG...
        std::vector<std::string> args(words.begin() + 5, words.end());
        EXPECT_EQ(words[4], "morrowkeep");
        EXPECT_EQ(args, c.args);
        std::string expected = kernel_tier_file("expected/" + std::string(c.row) + ".out");
        expected = replaced(expected, "@QEMU_VERSION8@", (std::string(kControllerFirmware) + "        ").substr(0, 8));
        ProcessResult r = run(c.args, c.input);
        // Timing and the clock are folded as in the tier.
        EXPECT_EQ(kernel_tier_filtered(c.row, r.out), expected);
        EXPECT_EQ(std::to_string(r.status), words[2]);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(ctl({"host"}), "reboots=0\nsyncs=0\nsetuid=0\nslept=0\n");
}

}  // namespace
