// The three actions: backup (confirmed on standard input, then the restart), recovery and
// erase, over SATA and NVMe, by the drive's state, the answer and failed commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/snapshot_transcript.h"

namespace {

using namespace snapshot_e2e;

class Actions : public SnapshotMachine {
protected:
    // The host counters that simctl keeps: reboots, syncs, setuid calls and slept.
    std::string host() { return ctl({"host"}); }
};

// The host untouched: nothing restarted, synced or slept.
const char kNoHostEvents[] = "reboots=0\nsyncs=0\nsetuid=0\nslept=0\n";
// What one accepted backup leaves on the host: one reboot, one sync, one setuid and a `slept`
// value of 13.
const char kRestarted[] = "reboots=1\nsyncs=1\nsetuid=1\nslept=13\n";

// What follows the status read when the drive accepts the action; backups after the question.
std::string accepted_tail(const TestDrive& d, char action) {
    // The tail starts with the clock echo and the send reported as written, then the action's own
    // message. Backup and recovery print "OK(0)", followed by the restart or recovery text; any
    // other action character falls through to the erase message.
    std::string sent = std::string(kClockEcho) + line(d, kWriteOk);
    if (action == 'b') return sent + "OK(0)\n" + kRestartYourself;
    if (action == 'r') return sent + "OK(0)\n" + kRecoveryDone;
    return sent + "ERASE_OK(0)\n";
}

std::string refused_tail(const TestDrive& d, char action) {
    // The code in each message, B11, R12 or 8, is the same number as the exit status that the
    // tests below expect for a refused backup, recovery or erase.
    std::string sent = std::string(kClockEcho) + line(d, kWriteFailed);
    if (action == 'b') return sent + "ERROR(B11)\n";
    if (action == 'r') return sent + "ERROR(R12)\n";
    return sent + "SECURITY_ERASE_ERROR(8)\n";
}

// Maps b→1, r→2 and anything else→3. These are the values `last-action` shows and the values
// passed to `logged` for the send.
int action_code(char action) { return action == 'b' ? 1 : action == 'r' ? 2 : 3; }

TEST_F(Actions, ConfirmedBackupSendsTheTimeRecordAndRestarts) {
    for (const TestDrive& d : kDrives) {
        SCOPED_TRACE(name_of(d));
        prepare(d, {});
        ProcessResult r = run({d.path, "-b"}, "y\n");
        EXPECT_EQ(r.out, head(d, "-b") + line(d, kReadOk) + kQuestion + accepted_tail(d, 'b'));
        // The record holds seconds 06, minutes 07, hour 09, day 03, month 05 and year 0x18 = 24,
        // which is 2024 − 2000. Those six bytes sum to 0x36, and 0x36 + 0xC4 + 0x06 = 0x100, which
        // is zero in a byte.
        EXPECT_EQ(r.status, 0);
        // 06 07 09 03 05 18, the tag and the checksum that brings the sum to zero.
        EXPECT_EQ(shown(d.path, "last-record"), "0:06 1:07 2:09 3:03 4:05 5:18 510:C4 511:06");
        EXPECT_EQ(shown(d.path, "last-backup"), "2024-05-03 09:07:06");
        EXPECT_EQ(shown(d.path, "last-action"), "1");
        EXPECT_EQ(host(), kRestarted);
        EXPECT_EQ(ctl({"log", d.path}), logged(d, kIdentify) + logged(d, kReceive, 2) + logged(d, kSend, 1));

        // `-t` reads the record back from the same drive and prints each field padded to width.
        ProcessResult t = run({d.path, "-t"});
        EXPECT_EQ(t.out, head(d, "-t") + "Get Backup Time :" + line(d, kReadOk) + "2024 /  5 /  3  9: 7: 6\n");
        EXPECT_EQ(t.status, 0);
    }
}

// Each answer runs on each drive against a fresh `prepare`. Leading blanks and newlines are
// skipped, and only the first word counts. That word must be exactly "y" or "Y", so 127 'y's, a
// word without its newline, or a word with a NUL in it all decline.
TEST_F(Actions, OnlyYOrYConfirmsTheBackup) {
    struct Case {
        std::string input;
        bool confirms;
    };
    const Case cases[] = {
        {"y\n", true},
        {"Y\n", true},
        {"\n\n\ny\n", true},
        {" \t Y", true},
        {"y yes\n", true},  // one word is read
        {"yes\n", false},
        {"YES\n", false},
        {"n\n", false},
        {"N\n", false},
        {"", false},           // end of input before a word
        {"\n \n\t\n", false},  // only blanks, then the end
        {std::string(127, 'y') + "\n", false},
        {std::string(128, 'y') + "\n", false},  // longer than the answer holds
        {"y" + std::string(4000, ' ') + "n", true},
        {std::string(4000, 'Y'), false},
        {std::string("y\0garbage\n", 10), false},  // a NUL byte is part of the word
        {std::string("Y\0\n", 3), false},
        {std::string("\0y\n", 3), false},
    };
    for (const TestDrive& d : kDrives)
        for (const Case& c : cases) {
            // Only the first 20 bytes go into the trace, because some answers run to 4000 bytes.
            SCOPED_TRACE(name_of(d) + " answer " + testing::PrintToString(c.input.substr(0, 20)));
            prepare(d, {});
            ProcessResult r = run({d.path, "-b"}, c.input);
            std::string asked = head(d, "-b") + line(d, kReadOk) + kQuestion;
            std::string sent = logged(d, kIdentify) + logged(d, kReceive, 2) + logged(d, kSend, 1);
            if (c.confirms) {
                EXPECT_EQ(r.out, asked + accepted_tail(d, 'b'));
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(host(), kRestarted);
                EXPECT_EQ(ctl({"log", d.path}), sent);
            } else {
                EXPECT_EQ(r.out, asked);
                // A declined backup exits 13 after the question, having sent nothing and left the
                // host untouched.
                EXPECT_EQ(r.status, 13);
                EXPECT_EQ(host(), kNoHostEvents);
                EXPECT_EQ(ctl({"log", d.path}), logged(d, kIdentify) + logged(d, kReceive, 2));
            }
        }
}

// Stdin carries "n\n", which these actions never read. `kClockKey` gives the drive a backup, so
// recovery finds one to keep, and erase clears `last-backup` to "never".
TEST_F(Actions, RecoveryAndEraseNeedNoConfirmation) {
    struct Case {
        const char* option;
        char action;
        std::string last_backup_after;
    };
    const Case cases[] = {
        {"-r", 'r', "2024-05-03 09:07:06"},
        {"-R", 'r', "2024-05-03 09:07:06"},
        {"-e", 'e', "never"},  // the erase takes the backup with it
        {"-E", 'e', "never"},
    };
    for (const TestDrive& d : kDrives)
        for (const Case& c : cases) {
            SCOPED_TRACE(name_of(d) + " " + c.option);
            prepare(d, {kClockKey});
            ProcessResult r = run({d.path, c.option}, "n\n");
            EXPECT_EQ(r.out, head(d, c.option) + line(d, kReadOk) + accepted_tail(d, c.action));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(ctl({"log", d.path}),
                      logged(d, kIdentify) + logged(d, kReceive, 2) + logged(d, kSend, action_code(c.action)));
            EXPECT_EQ(shown(d.path, "last-action"), std::to_string(action_code(c.action)));
            EXPECT_EQ(shown(d.path, "last-backup"), c.last_backup_after);
            EXPECT_EQ(host(), kNoHostEvents);
        }
}

// The time record keeps the year as year - 2000 in one byte: a clock outside 2000..2255 would be
// stored wrapped, so the action is refused before anything is sent, the drive's state as it was.
TEST_F(Actions, ClockOutsideTheTimeRecordRefusesEveryActionWithoutSending) {
    struct Case {
        const char* clock;
        // The boundaries: 2000 stores as 0 and 2255 as 255, the largest value a byte holds, while
        // 2256 would wrap back to 0.
        int year;  // 0: the time record holds it and the action goes ahead
    };
    const Case cases[] = {
        {"1970-01-01 00:00:00", 1970}, {"1999-12-31 23:59:59", 1999}, {"2000-01-01 00:00:00", 0},
        {"2255-12-31 23:59:59", 0},    {"2256-01-01 00:00:00", 2256}, {"2300-06-15 12:00:00", 2300},
    };
    for (const TestDrive& d : kDrives)
        for (const Case& c : cases)
            for (const char* option : {"-b", "-r", "-e"}) {
                SCOPED_TRACE(name_of(d) + " " + option + " at " + c.clock);
                // `clock_` goes into each process's environment through `env()`, so it must be set
                // before both `prepare` and `run`.
                clock_ = c.clock;
                prepare(d, {kClockKey});
                ProcessResult r = run({d.path, option}, "y\n");
                if (c.year == 0) {
                    EXPECT_EQ(r.status, 0);
                    // `option[1]` is 'b', 'r' or 'e', which `action_code` turns into 1, 2 or 3.
                    EXPECT_EQ(shown(d.path, "last-action"), std::to_string(action_code(option[1])));
                    continue;
                }
                EXPECT_EQ(r.out, head(d, option) + "The computer's clock reads " + std::to_string(c.year) +
                                     ", which the drive's time record cannot hold: set the clock and try again.\n");
                EXPECT_EQ(r.status, 13);
                // Only the identify command is logged: the clock is checked before the status is
                // received, unlike the preparing case below, which reads the status.
                EXPECT_EQ(ctl({"log", d.path}), logged(d, kIdentify));
                EXPECT_EQ(shown(d.path, "last-action"), "none");
                EXPECT_EQ(shown(d.path, "last-backup"), "2024-05-03 09:07:06");
                EXPECT_EQ(host(), kNoHostEvents);

                // The reports still show what the drive holds.
                ProcessResult t = run({d.path, "-t"});
                EXPECT_EQ(t.out, head(d, "-t") + "Get Backup Time :" + line(d, kReadOk) + kClockShown);
                EXPECT_EQ(t.status, 0);
            }
}

// State 3 is "preparing". Even `-b` stops before its question, and every option exits 13 having
// logged only identify and the status receive.
TEST_F(Actions, PreparingDriveRefusesEveryActionWithoutSending) {
    for (const TestDrive& d : kDrives)
        for (const char* option : {"-b", "-B", "-r", "-R", "-e", "-E"}) {
            SCOPED_TRACE(name_of(d) + " " + option);
            prepare(d, {"state=3", kClockKey});
            ProcessResult r = run({d.path, option}, "y\n");
            EXPECT_EQ(r.out, head(d, option) + line(d, kReadOk) + kPreparing);
            EXPECT_EQ(r.status, 13);
            EXPECT_EQ(ctl({"log", d.path}), logged(d, kIdentify) + logged(d, kReceive, 2));
            EXPECT_EQ(shown(d.path, "last-action"), "none");
            EXPECT_EQ(host(), kNoHostEvents);
        }
}

// The state byte decides what the firmware accepts; a refusal leaves its reason in the error
// byte, which the error-code report then shows.
TEST_F(Actions, StateByteDecidesTheOutcome) {
    struct Case {
        int state;
        char action;
        bool accepted;
        std::string error_report;  // what -s prints afterwards
        int error_status;
    };
    // State 0 accepts every action, and state 2 still accepts an erase. States 4 to 7 are refused,
    // but `-s` then finds no reason and exits 0. `error_status` is the exit status of `-s`.
    const Case cases[] = {
        {0, 'b', true, "", 0},
        {0, 'r', true, "", 0},
        {0, 'e', true, "", 0},
        {1, 'b', false, "Already Backup\n", 21},
        {1, 'r', false, "No Backup information\n", 26},
        {1, 'e', false, "Cannot Security Erase in Backup\n", 25},
        {2, 'b', false, "Cannot Backup in Recovery\n", 22},
        {2, 'r', false, "Already Recovery\n", 24},
        {2, 'e', true, "", 0},
        {4, 'b', false, "", 0},  // states the firmware does not know: refused, no reason
        {5, 'r', false, "", 0},
        {6, 'e', false, "", 0},
        {7, 'b', false, "", 0},
        {7, 'e', false, "", 0},
    };
    for (const TestDrive& d : kDrives)
        for (const Case& c : cases) {
            SCOPED_TRACE(name_of(d) + " state " + std::to_string(c.state) + " action " + c.action);
            prepare(d, {"state=" + std::to_string(c.state), kClockKey});
            std::string option = std::string("-") + c.action;
            ProcessResult r = run({d.path, option}, "y\n");
            // A backup asks its question before the send, so the question appears even when the
            // drive then refuses.
            std::string asked = head(d, option) + line(d, kReadOk) + (c.action == 'b' ? kQuestion : "");
            EXPECT_EQ(r.out, asked + (c.accepted ? accepted_tail(d, c.action) : refused_tail(d, c.action)));
            int refused_status = c.action == 'b' ? 11 : c.action == 'r' ? 12 : 8;
            EXPECT_EQ(r.status, c.accepted ? 0 : refused_status);
            EXPECT_EQ(host(), c.accepted && c.action == 'b' ? kRestarted : kNoHostEvents);

            // A second run that reads the status again and prints the reason the refusal left in
            // the error byte.
            ProcessResult ec = run({d.path, "-s"});
            EXPECT_EQ(ec.out, head(d, "-s") + line(d, kReadOk) + c.error_report);
            EXPECT_EQ(ec.status, c.error_status);
        }
}

// A drive that was never backed up gives its own reason, "No Backup for Recovery" with status 23,
// which differs from state 1's "No Backup information" with 26.
TEST_F(Actions, RecoveryOfADriveNeverBackedUpIsRefused) {
    for (const TestDrive& d : kDrives) {
        SCOPED_TRACE(name_of(d));
        prepare(d, {});
        ProcessResult r = run({d.path, "-r"});
        EXPECT_EQ(r.out, head(d, "-r") + line(d, kReadOk) + refused_tail(d, 'r'));
        EXPECT_EQ(r.status, 12);
        ProcessResult ec = run({d.path, "-s"});
        EXPECT_EQ(ec.out, head(d, "-s") + line(d, kReadOk) + "No Backup for Recovery\n");
        EXPECT_EQ(ec.status, 23);
    }
}

// The send is the third command, after identify and the status read, so `fail-at=3` hits it, as
// the other two fault keys do. Either way, `last-action` shows that the drive recorded nothing.
TEST_F(Actions, FailedSendGivesTheActionsStatus) {
    for (const TestDrive& d : kDrives)
        for (const char* fault : {"fail=snapshot-send", "refuse=snapshot-send", "fail-at=3"})
            for (char action : {'b', 'r', 'e'}) {
                SCOPED_TRACE(name_of(d) + " " + fault + " action " + action);
                prepare(d, {fault, kClockKey});
                std::string option = std::string("-") + action;
                ProcessResult r = run({d.path, option}, "y\n");
                std::string asked = head(d, option) + line(d, kReadOk) + (action == 'b' ? kQuestion : "");
                EXPECT_EQ(r.out, asked + refused_tail(d, action));
                EXPECT_EQ(r.status, action == 'b' ? 11 : action == 'r' ? 12 : 8);
                EXPECT_EQ(host(), kNoHostEvents);  // a refused backup restarts nothing
                EXPECT_EQ(shown(d.path, "last-action"), "none");
            }
}

// Only "preparing" stops an action: a status that cannot be read or has no tag does not.
TEST_F(Actions, UnusableStatusDoesNotStopAnAction) {
    struct Case {
        std::string fault;
        Channel status_read;
        std::string shown;
    };
    // `tag=0` reads the status but prints "Backup info error". `fail-at=2` and `refuse-at=2` make
    // the second command, the status read, fail. In all three cases the action still goes ahead
    // and exits 0.
    const Case cases[] = {
        {"tag=0", kReadOk, "Backup info error\n"},
        {"fail-at=2", kReadFailed, ""},
        {"refuse-at=2", kReadFailed, ""},
    };
    for (const TestDrive& d : kDrives)
        for (const Case& c : cases)
            for (char action : {'b', 'r', 'e'}) {
                SCOPED_TRACE(name_of(d) + " " + c.fault + " action " + action);
                prepare(d, {c.fault, kClockKey});
                std::string option = std::string("-") + action;
                ProcessResult r = run({d.path, option}, "y\n");
                EXPECT_EQ(r.out, head(d, option) + line(d, c.status_read) + c.shown + (action == 'b' ? kQuestion : "") +
                                     accepted_tail(d, action));
                EXPECT_EQ(r.status, 0);
            }
}

// However libata reports an aborted send, the action sees a refusal.
TEST_F(Actions, FailedSendInEverySenseLayout) {
    // `kDrives[0]` is the SATA drive; the sense layouts apply only to SATA. `state=1` makes the
    // firmware itself refuse the erase, alongside the injected send failure.
    const TestDrive& sata = kDrives[0];
    for (const char* sense : {"sense=fixed-legacy", "sense=fixed", "sense=descriptor"})
        for (const char* cause : {"fail=snapshot-send", "state=1"}) {
            SCOPED_TRACE(std::string(sense) + " " + cause);
            prepare(sata, {sense, cause});
            ProcessResult r = run({sata.path, "-e"});
            EXPECT_EQ(r.out, head(sata, "-e") + refused_tail(sata, 'e'));
            EXPECT_EQ(r.status, 8);
        }
}

}  // namespace
