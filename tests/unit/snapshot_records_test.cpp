// The snapshot operations through the simulated drive: the time record's bytes and checksum as
// the drive received them, and the result codes of the status.
#include <gtest/gtest.h>

#include <string>

#include "snapshot/records.h"
#include "unit/snapshot_fixture.h"

namespace {

class SnapshotRecords : public SnapshotOnSimDrive {};

TEST_F(SnapshotRecords, TimeRecordCarriesTheLocalTimeTagAndChecksum) {
    struct Case {
        const char* clock;  // UTC
        const char* tz;     // local time zone when the record is built
        std::string record;  // bytes that are not zero, as the drive shows them
        std::string echo;
    };
    const Case cases[] = {
        {"2024-05-03 09:07:06", "UTC", "0:06 1:07 2:09 3:03 4:05 5:18 510:C4 511:06", "2024 /  5 /  3  9: 7: 6 \n"},
        {"2099-12-31 23:59:59", "UTC", "0:3B 1:3B 2:17 3:1F 4:0C 5:63 510:C4 511:21", "2099 / 12 / 31 23:59:59 \n"},
        {"2005-01-01 00:00:00", "UTC", "3:01 4:01 5:05 510:C4 511:35", "205 /  1 /  1  0: 0: 0 \n"},
        // Before 2000 the year byte keeps the low 8 bits of a negative difference.
        {"1970-01-01 00:00:00", "UTC", "3:01 4:01 5:E2 510:C4 511:58", "20226 /  1 /  1  0: 0: 0 \n"},
        // Local time, not UTC: five hours west the same instant is the evening before.
        {"1970-01-01 00:00:00", "EST5", "2:13 3:1F 4:0C 5:E1 510:C4 511:1D", "20225 / 12 / 31 19: 0: 0 \n"},
    };
    for (const char* path : {"/dev/sda", "/dev/nvme0"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + " " + c.clock + " " + c.tz);
            sim::machine().reset();
            use_time_zone("UTC");
            set_clock(c.clock);
            use_time_zone(c.tz);
            int fd = open_drive(path);
            testing::internal::CaptureStdout();
            int result = SSDBacKup(fd, 3);  // an erase: accepted whatever the time
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out, c.echo + (bnvme_dev ? "WRITE_DEVICE_SetBackupTime OK\n" : ""));
            EXPECT_EQ(drive(path).get("last-record"), c.record);
            EXPECT_EQ(drive(path).get("last-action"), "3");
            sys_close(fd);
        }
}

TEST_F(SnapshotRecords, RefusedRecordReturnsOneAfterTheTimeLine) {
    set_clock("2024-05-03 09:07:06");
    drive("/dev/sda").set("state", "1");
    int fd = open_drive("/dev/sda");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SSDBacKup(fd, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2024 /  5 /  3  9: 7: 6 \n");
    EXPECT_EQ(drive("/dev/sda").get("error"), "1");
}

TEST_F(SnapshotRecords, StatusResultCodes) {
    struct Case {
        const char* state;
        const char* tag;
        int result;
        std::string printed;
    };
    const Case cases[] = {
        {"0", "0xC4", 102, ""}, {"1", "0xC4", 100, ""}, {"2", "0xC4", 101, ""}, {"3", "0xC4", 103, ""},
        {"4", "0xC4", 0, ""},   {"7", "0xC4", 0, ""},   {"255", "196", 0, ""},
        {"3", "0xC5", 15, "Backup info error\n"},       {"0", "0", 15, "Backup info error\n"},
    };
    for (const char* path : {"/dev/sda", "/dev/nvme0"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + " state " + c.state + " tag " + c.tag);
            sim::machine().reset();
            drive(path).set("state", c.state);
            drive(path).set("tag", c.tag);
            drive(path).set("error", "5");  // not looked at
            int fd = open_drive(path);
            testing::internal::CaptureStdout();
            EXPECT_EQ(GetSSDBacKupStatus(fd), c.result);
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      (bnvme_dev ? "READ_DEVICE_GetBackupTime OK\n" : "") + c.printed);
        }
}

}  // namespace
