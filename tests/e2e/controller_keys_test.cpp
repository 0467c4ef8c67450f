// morrowkeep-simctl sets and shows the keys of the simulated controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/sim_fixture.h"

namespace {

// Drives the simulator's control tool directly. It checks a fresh SATA drive's keys, then sets
// several keys in one call, where one bad value leaves all of them unchanged. It also checks that
// the firmware and present keys change what identification reports. The tool is reached through
// ctl, ctl_result and shown, and the front end through run.
class ControllerKeys : public SimMachine {};

TEST_F(ControllerKeys, AFreshSataDriveShowsThem) {
    const std::vector<std::pair<std::string, std::string>> initial = {
        {"boot-firmware", "S9R10B01"},
        {"burner-firmware", "S9B10B01"},
        {"normal-firmware", "SFP10A05"},
        {"reappear", "same"},
        {"present", "1"},
        {"copy-polls", "0"},
        {"corrupt", "none"},
        {"unlocked", "0"},
        {"jumps", "0"},
        {"erases", "0"},
        {"preformats", "0"},
    };
    // Keys with a fixed starting value are compared exactly.
    for (const auto& [key, value] : initial) EXPECT_EQ(shown("/dev/sda", key), value) << key;
    // These keys only need some value; their contents are not checked.
    for (const char* key : {"unlock-key", "boot-word-1", "boot-word-2", "iccm-base", "physical-units"})
        EXPECT_NE(shown("/dev/sda", key), "") << key;
}

TEST_F(ControllerKeys, ValuesAreCheckedAllOrNone) {
    struct Case {
        std::vector<std::string> set;
        int status;
    } cases[] = {
        {{"unlock-key=0011223344", "boot-word-1=DEADBEEF", "reappear=/dev/sdc,never"}, 0},
        {{"unlock-key=00112233", "boot-word-2=00000001"}, 2},  // too short: nothing changes
        {{"reappear=/dev/nvme0"}, 2},
        {{"jumps=3"}, 2},  // shown only
        {{"present=0", "corrupt=ispprogramflash,ispprogramflash2"}, 0},
    };
    // All cases run in order on the same /dev/sda, so the final checks see only the accepted rows.
    // Row two is refused, which leaves boot-word-2 at 0000A55A even though that row named it.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"set", "/dev/sda"};
        args.insert(args.end(), c.set.begin(), c.set.end());
        EXPECT_EQ(ctl_result(args).status, c.status) << testing::PrintToString(c.set);
    }
    EXPECT_EQ(shown("/dev/sda", "unlock-key"), "0011223344");
    EXPECT_EQ(shown("/dev/sda", "boot-word-2"), "0000A55A");
    EXPECT_EQ(shown("/dev/sda", "reappear"), "/dev/sdc,never");
    // present=0 comes from the last row, which was accepted together with its corrupt list.
    EXPECT_EQ(shown("/dev/sda", "present"), "0");
    // The same unlock-key value that SATA accepted is refused for NVMe with status 2.
    EXPECT_EQ(ctl_result({"set", "/dev/nvme0", "unlock-key=0011223344"}).status, 2) << "an NVMe drive has none";
}

TEST_F(ControllerKeys, TheFirmwareKeyIsWhatIdentifyReports) {
    // Setting firmware alone is enough for identify to print the new text.
    ctl({"set", "/dev/sda", "firmware=S9R10B01"});
    ProcessResult r = run({"/dev/sda", "-a"});
    EXPECT_NE(r.out.find("\nFirmware: S9R10B01\n"), std::string::npos) << r.out;
}

TEST_F(ControllerKeys, ADriveThatHasNotComeBackIsNotIdentified) {
    ctl({"set", "/dev/sda", "present=0"});
    ProcessResult r = run({"/dev/sda", "-a"});
    // After the echo, only "Identify failed" follows; none of the identity lines appear.
    EXPECT_EQ(r.out, banner() + "param  get\nparam  1 : /dev/sda\nparam  2 : -a\nIdentify failed \n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
