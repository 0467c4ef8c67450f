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
        const char* clock;   // UTC
        const char* tz;      // local time zone when the record is built
        std::string record;  // bytes that are not zero, as the drive shows them
        std::string echo;
    };
    const Case cases[] = {
        {"2024-05-03 09:07:06", "UTC", "0:06 1:07 2:09 3:03 4:05 5:18 510:C4 511:06", "2024 /  5 /  3  9: 7: 6 \n"},
        {"2099-12-31 23:59:59", "UTC", "0:3B 1:3B 2:17 3:1F 4:0C 5:63 510:C4 511:21", "2099 / 12 / 31 23:59:59 \n"},
        {"2005-01-01 00:00:00", "UTC", "3:01 4:01 5:05 510:C4 511:35", "205 /  1 /  1  0: 0: 0 \n"},
        {"2255-12-31 23:59:59", "UTC", "0:3B 1:3B 2:17 3:1F 4:0C 5:FF 510:C4 511:85", "20255 / 12 / 31 23:59:59 \n"},
        // Local time, not UTC: five hours west the same instant is the evening before.
        {"2024-01-01 02:00:00", "EST5", "2:15 3:1F 4:0C 5:17 510:C4 511:E5", "2023 / 12 / 31 21: 0: 0 \n"},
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

// The year byte holds year - 2000: outside 2000..2255 the local year would be stored wrapped
// (1970 as 226), so SSDBacKup sends nothing and prints nothing; the front end says why.
TEST_F(SnapshotRecords, LocalYearTheRecordCannotHoldSendsNothing) {
    struct Case {
        const char* clock;  // UTC
        const char* tz;
        int year;  // the local year clock_fits_time_record reports
        bool fits;
    };
    const Case cases[] = {
        {"1970-01-01 00:00:00", "UTC", 1970, false},
        {"1999-12-31 23:59:59", "UTC", 1999, false},
        {"2000-01-01 00:00:00", "UTC", 2000, true},
        {"2000-01-01 02:00:00", "EST5", 1999, false},  // the local year counts
        {"2255-12-31 23:59:59", "UTC", 2255, true},
        {"2256-01-01 00:00:00", "UTC", 2256, false},
        {"2256-01-01 02:00:00", "EST5", 2255, true},
        {"2300-06-15 12:00:00", "UTC", 2300, false},
    };
    for (const char* path : {"/dev/sda", "/dev/nvme0"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + " " + c.clock + " " + c.tz);
            sim::machine().reset();
            use_time_zone("UTC");
            set_clock(c.clock);
            use_time_zone(c.tz);
            int year = 0;
            EXPECT_EQ(clock_fits_time_record(&year), c.fits);
            EXPECT_EQ(year, c.year);
            int fd = open_drive(path);
            const long sent_before = std::stol(drive(path).get("commands"));
            testing::internal::CaptureStdout();
            int result = SSDBacKup(fd, 3);
            std::string out = testing::internal::GetCapturedStdout();
            if (c.fits) {
                EXPECT_EQ(result, kSnapshotOk);
                EXPECT_EQ(drive(path).get("last-action"), "3");
            } else {
                EXPECT_EQ(result, kSnapshotClockWrong);
                EXPECT_EQ(out, "");
                EXPECT_EQ(std::stol(drive(path).get("commands")), sent_before);
                EXPECT_EQ(drive(path).get("last-record"), "none");
            }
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
        {"0", "0xC4", 102, ""},
        {"1", "0xC4", 100, ""},
        {"2", "0xC4", 101, ""},
        {"3", "0xC4", 103, ""},
        {"4", "0xC4", 0, ""},
        {"7", "0xC4", 0, ""},
        {"255", "196", 0, ""},
        {"3", "0xC5", 15, "Backup info error\n"},
        {"0", "0", 15, "Backup info error\n"},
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
