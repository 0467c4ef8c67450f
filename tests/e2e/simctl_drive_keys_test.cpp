// morrowkeep-simctl and the drive keys of the security, storage and maintenance features.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/sim_fixture.h"

namespace {

// Adds nothing to SimMachine, so simctl runs in process and each test starts from the machine that
// `reset` gives: one SATA drive at /dev/sda and one NVMe drive at /dev/nvme0.
class DriveKeys : public SimMachine {};

// `shown` reports a failure for any key missing from `show`, so each pair checks both that the key
// is listed and its fresh value.
TEST_F(DriveKeys, AFreshSataDriveShowsItsSecurityAndStorageState) {
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"password", "none"},       {"locked", "0"},      {"erase-seconds", "2"},
        {"crypto-scrambles", "0"},  {"write-limit", "0"}, {"write-fail-at", "none"},
        {"write-seconds", "0"},     {"writes", "0"},      {"microcode-segments", "0"},
        {"power-on-hours", "1234"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown("/dev/sda", c.key), c.value) << c.key;
    std::string all = ctl({"show", "/dev/sda"});
    // A plain substring search with no "=", so no line may mention the key at all.
    EXPECT_EQ(all.find("prepared-at"), std::string::npos) << "the drive's own bookkeeping is not shown";
    EXPECT_EQ(ctl({"show", "/dev/nvme0"}).find("password="), std::string::npos) << "an NVMe drive has no password";
}

// All cases run in order against the same drive, so the final checks depend on which `set` calls
// were accepted. For example, the password ends as "none" because the later `password=none` case
// is accepted, while `locked` stays 1 from the first case. Password values read as two hex digits
// per byte: "707731" is 3 bytes and 64 'a's are 32 bytes, which fills the field.
TEST_F(DriveKeys, SetTakesValidValuesOnly) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"password=707731", "locked=1"}, 0},
        {{"password=" + std::string(64, 'a')}, 0},
        {{"password=none"}, 0},
        {{"password=70773"}, 2},                    // half a byte
        {{"password=" + std::string(66, 'a')}, 2},  // longer than the 32-byte field
        {{"password=pw"}, 2},
        {{"locked=2"}, 2},
        {{"erase-seconds=-1"}, 2},
        {{"write-fail-at=0"}, 2},
        {{"writes=5"}, 2},  // counted by the drive
        {{"crypto-scrambles=1"}, 2},
        {{"prepared-at=3"}, 2},
        {{"fail=security-set-password,security-erase-prepare,security-erase-unit,crypto-scramble-ext"}, 0},
        {{"refuse=smart-read-data,read-log-ext,download-microcode,write,seek,fsync"}, 0},
        // An attribute's flags as an optional sixth field, "0x" and up to four hex digits.
        {{"smart-attributes=190:40:40:40:0:0x0032"}, 0},
        {{"smart-attributes=5:1:1:1:1:0x1,9:100:100:0:5,194:70:70:0:30:0xFFFF"}, 0},
        {{"smart-attributes=190:40:40:40:0:0x10000"}, 2},
        {{"smart-attributes=190:40:40:40:0:32"}, 2},
        {{"smart-attributes=190:40:40:40:0:0x"}, 2},
        {{"smart-attributes=190:40:40:40:0:0x3g"}, 2},
        {{"smart-attributes=190:40:40:40:0:0x32:1"}, 2},
        {{"smart-attributes=190:40:40:40:0:"}, 2},
        {{"smart-attributes=190:40:40:40:0x32"}, 2},
    };
    // Each case's keys follow `set /dev/sda`, and one call may carry several keys; status 2 is the
    // refusal that `ctl_result` returns without stopping the test.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"set", "/dev/sda"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = ctl_result(argv);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    }
    // These results come from the accepted cases only; a refused `set` must not have overwritten
    // them.
    EXPECT_EQ(shown("/dev/sda", "password"), "none");
    EXPECT_EQ(shown("/dev/sda", "locked"), "1");
    EXPECT_EQ(shown("/dev/sda", "refuse"), "smart-read-data,read-log-ext,download-microcode,write,seek,fsync");
}

}  // namespace
