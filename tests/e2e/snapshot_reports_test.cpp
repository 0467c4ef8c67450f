// The three reports: state and time (-a and any option outside the table), error code (-s) and
// time (-t), over SATA and NVMe, by the drive's records and by failures to read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/snapshot_transcript.h"

namespace {

using namespace snapshot_e2e;

// Each test resets the simulated machine through prepare before every case, so no drive state
// carries over from one case to the next.
class Reports : public SnapshotMachine {};

// The -a, -A and -x runs must print the same text: -x is outside the option table and falls back
// to the state and time report.
TEST_F(Reports, StateAndTimeReportFollowsTheStateByte) {
    for (const TestDrive& d : kDrives)
        for (int state = 0; state <= 7; ++state)
            for (const char* option : {"-a", "-A", "-x"}) {
                SCOPED_TRACE(name_of(d) + " state " + std::to_string(state) + " " + option);
                // kClockKey sets a last backup time, so any state that reads the time shows
                // kClockShown rather than "Never backup".
                prepare(d, {"state=" + std::to_string(state), kClockKey});
                ProcessResult r = run({d.path, option});
                // State 3 is the only state that stops before the time read. The other seven
                // states all print the clock and exit 0.
                if (state == 3) {
                    // The drive is preparing: no time is read.
                    EXPECT_EQ(r.out, head(d, option) + "Get Backup Time : " + line(d, kReadOk) + kPreparing);
                    EXPECT_EQ(r.status, 103);
                    // The log holds the identify and then receive sub 2, the status record, but
                    // never sub 1, the time record. On SATA, sub 2 appears as the "02" byte of the
                    // ata line.
                    EXPECT_EQ(ctl({"log", d.path}), logged(d, kIdentify) + logged(d, kReceive, 2));
                } else {
                    EXPECT_EQ(r.out, head(d, option) + "Get Backup Time : " + line(d, kReadOk) + line(d, kReadOk) +
                                         kClockShown);
                    EXPECT_EQ(r.status, 0);
                    // The order in the log is fixed: identify, then the status read (sub 2), then
                    // the time read (sub 1).
                    EXPECT_EQ(ctl({"log", d.path}),
                              logged(d, kIdentify) + logged(d, kReceive, 2) + logged(d, kReceive, 1));
                }
            }
}

TEST_F(Reports, StateAndTimeReportWhenRecordsCannotBeRead) {
    struct Case {
        std::vector<std::string> keys;
        Channel status_read, time_read;
        std::string tail;
        int status;
    };
    // fail-at counts the drive's commands from 1, with identify first. So fail-at=2 fails the
    // status read and fail-at=3 fails the time read, which matches the trailing comments.
    const Case cases[] = {
        {{}, kReadOk, kReadOk, "Never backup\n", 0},
        // Without the tag the status is not used, and the time is read all the same.
        {{"tag=0", kClockKey}, kReadOk, kReadOk, kClockShown, 0},
        {{"tag=0xC5"}, kReadOk, kReadOk, "Never backup\n", 0},
        {{"fail=snapshot-receive", kClockKey}, kReadFailed, kReadFailed, "Never backup\n", 15},
        {{"refuse=snapshot-receive", kClockKey}, kReadFailed, kReadFailed, "Never backup\n", 15},
        {{"fail-at=2", kClockKey}, kReadFailed, kReadOk, kClockShown, 0},        // the status read
        {{"fail-at=3", kClockKey}, kReadOk, kReadFailed, "Never backup\n", 15},  // the time read
    };
    for (const TestDrive& d : kDrives)
        for (const Case& c : cases) {
            SCOPED_TRACE(name_of(d) + " " + testing::PrintToString(c.keys));
            prepare(d, c.keys);
            ProcessResult r = run({d.path, "-a"});
            // Any case whose first key begins with "tag=" is counted here, 0xC5 included. For
            // {"tag=0", kClockKey} the expected text is head, a read line, "Backup info error", a
            // second read line, then the clock.
            bool tagless = c.keys.size() && c.keys[0].compare(0, 4, "tag=") == 0;
            EXPECT_EQ(r.out, head(d, "-a") + "Get Backup Time : " + line(d, c.status_read) +
                                 (tagless ? "Backup info error\n" : "") + line(d, c.time_read) + c.tail);
            EXPECT_EQ(r.status, c.status);
        }
}

TEST_F(Reports, TimeReport) {
    struct Case {
        std::vector<std::string> keys;
        const char* option;
        Channel read;
        std::string tail;
        int status;
    };
    // Each date is printed with fields two wide and separated by " / " and ":". For example,
    // 2255-01-02 03:04:05 shows as "2255 /  1 /  2  3: 4: 5".
    const Case cases[] = {
        {{}, "-t", kReadOk, "Never backup\n", 0},
        {{kClockKey}, "-t", kReadOk, kClockShown, 0},
        {{kClockKey}, "-T", kReadOk, kClockShown, 0},
        {{"last-backup=2099-12-31 23:59:59"}, "-t", kReadOk, "2099 / 12 / 31 23:59:59\n", 0},
        {{"last-backup=2255-01-02 03:04:05"}, "-t", kReadOk, "2255 /  1 /  2  3: 4: 5\n", 0},
        // Year byte 0 reads as never backed up, whatever the other bytes hold.
        {{"last-backup=2000-12-31 23:59:59"}, "-t", kReadOk, "Never backup\n", 0},
        // The time report reads no status: neither the state nor the tag matter.
        {{"state=3", "tag=0", kClockKey}, "-t", kReadOk, kClockShown, 0},
        {{"fail=snapshot-receive", kClockKey}, "-t", kReadFailed, "Never backup\n", 15},
        {{"refuse=snapshot-receive", kClockKey}, "-T", kReadFailed, "Never backup\n", 15},
    };
    for (const TestDrive& d : kDrives)
        for (const Case& c : cases) {
            SCOPED_TRACE(name_of(d) + " " + c.option + " " + testing::PrintToString(c.keys));
            prepare(d, c.keys);
            ProcessResult r = run({d.path, c.option});
            // This report prints no space after the colon, unlike the "-a" report, and makes only
            // one read.
            EXPECT_EQ(r.out, head(d, c.option) + "Get Backup Time :" + line(d, c.read) + c.tail);
            EXPECT_EQ(r.status, c.status);
        }
}

TEST_F(Reports, ErrorCodeReportByErrorByte) {
    const char* const messages[] = {"",
                                    "Already Backup\n",
                                    "Cannot Backup in Recovery\n",
                                    "No Backup for Recovery\n",
                                    "Already Recovery\n",
                                    "Cannot Security Erase in Backup\n",
                                    "No Backup information\n",
                                    "Undefined error\n",
                                    "",
                                    ""};
    for (const TestDrive& d : kDrives)
        for (int error = 0; error <= 9; ++error) {
            // Errors 0, 3, 6 and 9 run with -S and the others with -s, so both spellings meet both
            // the known and the unknown error bytes.
            const char* option = error % 3 ? "-s" : "-S";
            SCOPED_TRACE(name_of(d) + " error " + std::to_string(error) + " " + option);
            // The state byte does not matter here, preparing or not.
            prepare(d, {"error=" + std::to_string(error), error % 2 ? "state=3" : "state=0"});
            ProcessResult r = run({d.path, option});
            EXPECT_EQ(r.out, head(d, option) + line(d, kReadOk) + messages[error]);
            // For example, error 4 prints "Already Recovery" and exits 24. Errors 0, 8 and 9 print
            // no message and exit 0.
            EXPECT_EQ(r.status, error >= 1 && error <= 7 ? 20 + error : 0);
        }
}

TEST_F(Reports, ErrorCodeReportWithoutAUsableStatusRecord) {
    struct Case {
        std::vector<std::string> keys;
        Channel read;
        std::string tail;
    };
    const Case cases[] = {
        {{"tag=0", "error=1"}, kReadOk, "Backup info error\n"},
        {{"tag=255", "error=1"}, kReadOk, "Backup info error\n"},
        {{"fail=snapshot-receive", "error=1"}, kReadFailed, ""},
        {{"refuse=snapshot-receive", "error=1"}, kReadFailed, ""},
    };
    for (const TestDrive& d : kDrives)
        for (const Case& c : cases) {
            SCOPED_TRACE(name_of(d) + " " + testing::PrintToString(c.keys));
            prepare(d, c.keys);
            ProcessResult r = run({d.path, "-s"});
            EXPECT_EQ(r.out, head(d, "-s") + line(d, c.read) + c.tail);
            // An unusable tag and a failed read both exit 15, whatever the error byte says.
            EXPECT_EQ(r.status, 15);
        }
}

// However libata reports an aborted command, the report sees a failed read.
TEST_F(Reports, FailedReadInEverySenseLayout) {
    // kDrives[0] is the SATA drive, the only one with sense layouts. Its line() is empty, so the
    // output shows no read line.
    const TestDrive& sata = kDrives[0];
    for (const char* sense : {"sense=fixed-legacy", "sense=fixed", "sense=descriptor"}) {
        SCOPED_TRACE(sense);
        // The runs below share this one prepare, so the failing receive holds for both the -t run
        // and the -s run.
        prepare(sata, {sense, "fail=snapshot-receive", kClockKey, "error=2"});
        ProcessResult time = run({sata.path, "-t"});
        EXPECT_EQ(time.out, head(sata, "-t") + "Get Backup Time :Never backup\n");
        EXPECT_EQ(time.status, 15);
        ProcessResult ec = run({sata.path, "-s"});
        // When the status read fails, -s prints nothing after the identity lines, so error=2's
        // message never shows.
        EXPECT_EQ(ec.out, head(sata, "-s"));
        EXPECT_EQ(ec.status, 15);
    }
}

}  // namespace
