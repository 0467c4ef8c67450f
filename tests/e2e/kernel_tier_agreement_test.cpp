// The utility's rows of the real-kernel tier, run on the simulated machine made like the tier's
// emulated drives: their identity, no snapshot feature. The simulator must print what the real
// kernel tier expects, byte for byte, and end with the status the tier's table gives, so that
// both tiers agree. Expected outputs, statuses and drive settings are read from tests/kernel/.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"
#include "support/files.h"

namespace {

const std::string kTier = MK_KERNEL_TIER_DIR;

// A VALUE of `NAME=VALUE` or `NAME="VALUE"` in devices.sh.
std::string device_setting(const std::string& name) {
    std::istringstream lines(read_file(kTier + "/devices.sh"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, name.size() + 1, name + "=") != 0) continue;
        std::string value = line.substr(name.size() + 1);
        if (!value.empty() && value.front() == '"') return value.substr(1, value.find('"', 1) - 1);
        return value.substr(0, value.find_first_of(" \t"));
    }
    ADD_FAILURE() << "no " << name << " in devices.sh";
    return "";
}

// The words of the row NAME in cases.sh; empty when there is none.
std::vector<std::string> row_words(const std::string& name) {
    std::istringstream lines(read_file(kTier + "/cases.sh"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 2 && w[0] == "guest" && w[1] == name) return w;
    }
    return {};
}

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
// The fixture's clock as SSDBacKup echoes it.
const char kClockEcho[] = "2024 /  5 /  3  9: 7: 6";

class KernelTierAgreement : public SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        const std::string sata_sectors = "sectors=" + device_setting("SATA_SECTORS");
        const std::string nvme_sectors = "sectors=" + device_setting("NVME_SECTORS");
        for (const char* path : {"/dev/sda", "/dev/sg0"}) {
            if (std::string(path) != "/dev/sda") ctl({"add", path, "sata"});
            ctl({"set", path, "model=" + device_setting("SATA_MODEL"), "serial=" + device_setting("SATA_SERIAL"),
                 std::string("firmware=") + kQemuDiskFirmware, sata_sectors, "snapshot-feature=0"});
        }
        for (const char* path : {"/dev/nvme0", "/dev/nvme0n1"}) {
            if (std::string(path) != "/dev/nvme0") ctl({"add", path, "nvme"});
            ctl({"set", path, std::string("model=") + kQemuControllerModel, "serial=" + device_setting("NVME_SERIAL"),
                 std::string("firmware=") + kControllerFirmware, nvme_sectors, "snapshot-feature=0"});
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
        std::vector<std::string> words = row_words(c.row);
        ASSERT_GE(words.size(), 5u) << "no such row in cases.sh";
        // The row runs the utility with the same arguments: guest NAME STATUS INPUT morrowkeep ARG...
        std::vector<std::string> args(words.begin() + 5, words.end());
        EXPECT_EQ(words[4], "morrowkeep");
        EXPECT_EQ(args, c.args);
        std::string expected = read_file(kTier + "/expected/" + c.row + ".out");
        expected = replaced(expected, "@QEMU_VERSION8@", (std::string(kControllerFirmware) + "        ").substr(0, 8));
        expected = replaced(expected, "@CLOCK@", kClockEcho);
        ProcessResult r = run(c.args, c.input);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(std::to_string(r.status), words[2]);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(ctl({"host"}), "reboots=0\nsyncs=0\nsetuid=0\nslept=0\n");
}

}  // namespace
