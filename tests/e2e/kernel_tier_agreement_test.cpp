// The utility's rows of the real-kernel tier, run on the simulated machine made like the tier's
// emulated drives: their identity, no snapshot feature. The simulator must print what the real
// kernel tier expects, byte for byte, and end with the status the tier's table gives, so that
// both tiers agree. Expected outputs, statuses and drive settings are read from tests/kernel/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/kernel_tier_drives.h"
#include "e2e/sim_fixture.h"
#include "support/kernel_tier.h"

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class KernelTierAgreement : public SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        make_kernel_tier_drives([this](const std::vector<std::string>& args) { return ctl(args); });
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
