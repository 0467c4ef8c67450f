// SPDX-License-Identifier: Apache-2.0
// Sanitize to completion: CRYPTO SCRAMBLE EXT and BLOCK ERASE EXT started, SANITIZE STATUS EXT
// polled until the drive reports the sanitize completed without error; a failed sanitize, a
// status the kernel refuses, --no-wait and erase status; progress lines fit for a log; the
// drive's refusal of other commands while it sanitizes; bystanders untouched.
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using nlohmann::json;

// Fixture for the sanitize runs on /dev/sda; tests that wipe the simulator with ctl reset call
// SetUp again so the drive gets back the setting below.
class ServiceEraseSanitize : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        // Block erase is switched on here so block-erase runs reach the drive; the refusal test
        // sets it back to 0 on purpose.
        ctl({"set", "/dev/sda", "block-erase-feature=1"});
    }

    // How many SANITIZE STATUS EXT commands the drive received.
    size_t status_polls(const std::string& path) {
        size_t n = 0;
        // Every matching line is counted rather than stopping at the first, so the result is the
        // number of polls over the whole run, not just whether one was sent.
        for (const std::string& l : log(path))
            if (l.find("85 07 20 00 00 00 00 00 00 00 00 00 00 40 B4 ") != std::string::npos) ++n;
        return n;
    }
};

// Each case starts from a fresh simulator and checks the exit status, JSON fields, the technique's
// counter and how often the status was polled.
TEST_F(ServiceEraseSanitize, ASanitizeIsDoneOnlyWhenTheDriveSaysItCompletedWithoutError) {
    struct Case {
        const char* command;
        std::vector<std::string> keys;
        int status;
        const char* state;
        const char* counter;  // the technique's counter after the run
    } cases[] = {
        {"crypto-scramble", {"sanitize-seconds=0"}, 0, "completed", "crypto-scrambles"},
        {"crypto-scramble", {"sanitize-seconds=600"}, 0, "completed", "crypto-scrambles"},
        {"block-erase", {"sanitize-seconds=600"}, 0, "completed", "block-erases"},
        {"crypto-scramble", {"sanitize-seconds=600", "sanitize-fails=1"}, 1, "failed", "crypto-scrambles"},
        {"block-erase", {"sanitize-seconds=0", "sanitize-fails=1"}, 1, "failed", "block-erases"},
    };
    for (const Case& c : cases) {
        // The label joins the command and the last key, e.g. "crypto-scramble sanitize-fails=1",
        // so a failing case can be told apart in the output.
        std::string what = std::string(c.command) + " " + c.keys.back();
        // The reset drops block-erase-feature along with everything else; calling SetUp again
        // restores it before this case's keys are applied.
        ctl({"reset"});
        SetUp();
        std::vector<std::string> set = {"set", "/dev/sda"};
        set.insert(set.end(), c.keys.begin(), c.keys.end());
        ctl(set);
        int status = -1;
        json doc = service_json({"erase", c.command, "/dev/sda", kGuard}, &status);
        EXPECT_EQ(status, c.status) << what << doc.dump();
        EXPECT_EQ(doc["succeeded"], c.status == 0) << what;
        EXPECT_EQ(doc["completed"], c.status == 0) << what;
        EXPECT_EQ(doc["sanitize_state"], c.state) << what;
        EXPECT_EQ(doc["method"], "sanitize");
        // The counter is 1 even for the failing cases: the start was accepted and carried out, and
        // only the status read reports the failure.
        EXPECT_EQ(shown("/dev/sda", c.counter), "1") << what;
        // Polled until the end: at least once, and through the whole virtual run.
        EXPECT_GE(status_polls("/dev/sda"), c.keys.front() == "sanitize-seconds=600" ? 100u : 1u) << what;
        // A failure is expected at the status command, not at the start, since the drive reports
        // the failure through SANITIZE STATUS EXT.
        if (c.status != 0) {
            EXPECT_EQ(doc["failed_command"], "SANITIZE STATUS EXT") << what;
            EXPECT_NE(doc.value("error", "").find("the drive reports the sanitize failed"), std::string::npos)
                << doc.dump();
        }
    }
}

// Overriding SetUp's block-erase-feature=1 with 0 must stop the run before any command, leaving
// only identification in the log and the counter at 0.
TEST_F(ServiceEraseSanitize, BlockEraseIsRefusedWhereIdentifySaysTheDriveLacksIt) {
    ctl({"set", "/dev/sda", "block-erase-feature=0"});
    int status = -1;
    json doc = service_json({"erase", "block-erase", "/dev/sda", kGuard}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(doc.value("error", "").find("does not support BLOCK ERASE EXT"), std::string::npos) << doc.dump();
    EXPECT_TRUE(only_identification(log("/dev/sda")));
    EXPECT_EQ(shown("/dev/sda", "block-erases"), "0");
}

// --no-wait returns once the drive accepted the start, saying the sanitize is not done; erase
// status then follows it; meanwhile the drive refuses other commands.
TEST_F(ServiceEraseSanitize, NoWaitReturnsAtTheStartAndEraseStatusFollowsIt) {
    ctl({"set", "/dev/sda", "sanitize-seconds=600"});
    int status = -1;
    // With --no-wait the run exits 0 once the start is accepted, reports completed false, and
    // sends no status poll at all.
    json doc = service_json({"erase", "crypto-scramble", "/dev/sda", kGuard, "--no-wait"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc["started"], true);
    EXPECT_EQ(doc["completed"], false);
    EXPECT_EQ(status_polls("/dev/sda"), 0u);
    ProcessResult text = service({"erase", "status", "/dev/sda"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("/dev/sda: sanitize in progress, 0%"), std::string::npos) << text.out;

    // The expected report here is 29 %, although 180 s of 600 is 30 % of the time.
    clock_ = "2024-05-03 09:10:06";  // 180 s of 600
    doc = service_json({"erase", "status", "/dev/sda"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc["sanitize_state"], "in progress");
    EXPECT_EQ(doc["progress_percent"], 29);
    // Commands refused while it runs.
    EXPECT_EQ(service({"smart", "/dev/sda"}).status, 1);
    // A second scramble during the first is refused, so the counter checked next stays at 1.
    EXPECT_EQ(service({"erase", "crypto-scramble", "/dev/sda", kGuard}).status, 1);
    EXPECT_EQ(shown("/dev/sda", "crypto-scrambles"), "1");

    // This is 600 s after the start, if 09:10:06 is 180 s in, so the sanitize has ended and SMART
    // is answered again.
    clock_ = "2024-05-03 09:17:06";
    doc = service_json({"erase", "status", "/dev/sda"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc["sanitize_state"], "completed");
    EXPECT_EQ(service({"smart", "/dev/sda"}).status, 0);
}

// Not on a terminal: one progress line per 5 % and at most one a minute; an hour-long sanitize
// writes at most 100 lines; --quiet none; --json none in the document.
TEST_F(ServiceEraseSanitize, ProgressLinesAreFitForALog) {
    // Bounds on counted progress lines: 3600 s runs sixty minutes, so the 5 % step (twenty steps)
    // sets the count; 600 s runs ten minutes, so the one-a-minute cap keeps it near ten.
    struct Case {
        const char* seconds;
        std::vector<std::string> extra;
        size_t at_most, at_least;
    } cases[] = {
        {"3600", {}, 22, 20},
        {"600", {}, 12, 9},
        {"3600", {"--quiet"}, 0, 0},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        SetUp();
        ctl({"set", "/dev/sda", std::string("sanitize-seconds=") + c.seconds});
        std::vector<std::string> args = {"erase", "crypto-scramble", "/dev/sda", kGuard};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, 0) << r.err;
        size_t lines = 0;
        // 17 is the length of "crypto scramble: "; a match followed by "done" is the closing line
        // and is not counted as progress.
        for (size_t at = r.out.find("crypto scramble: "); at != std::string::npos;
             at = r.out.find("crypto scramble: ", at + 1))
            if (r.out.compare(at + 17, 4, "done") != 0) ++lines;
        EXPECT_LE(lines, c.at_most) << c.seconds << "\n" << r.out;
        EXPECT_GE(lines, c.at_least) << c.seconds << "\n" << r.out;
        // No carriage return means no line is redrawn in place, which a log file would show as
        // clutter.
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
    }
    ctl({"reset"});
    SetUp();
    ctl({"set", "/dev/sda", "sanitize-seconds=600"});
    // With --json, standard output must parse as one document with no percentages; the progress
    // lines go to standard error, starting at 0 %.
    ProcessResult r = service({"erase", "crypto-scramble", "/dev/sda", kGuard, "--json"});
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(r.out.find("%"), std::string::npos);
    EXPECT_NE(r.err.find("crypto scramble: 0%\ncrypto scramble: "), std::string::npos) << r.err;
}

// Each command of the flow failed, refused and timed out in turn: never a success.
TEST_F(ServiceEraseSanitize, AFaultAtAnyCommandIsNeverASuccess) {
    // A clean run per technique first counts the commands sent; a fault is then injected at each
    // command from the second to the last, each once as a drive failure and once as a kernel
    // refusal.
    for (const char* command : {"crypto-scramble", "block-erase"}) {
        ctl({"reset"});
        SetUp();
        ctl({"set", "/dev/sda", "sanitize-seconds=20"});
        int status = -1;
        service_json({"erase", command, "/dev/sda", kGuard}, &status);
        ASSERT_EQ(status, 0) << command;
        size_t commands = log("/dev/sda").size();
        // At least three commands are needed for the injection loop to cover more than one step.
        ASSERT_GE(commands, 3u);
        for (size_t n = 2; n <= commands; ++n) {
            for (const char* key : {"fail-at", "refuse-at"}) {
                ctl({"reset"});
                SetUp();
                ctl({"set", "/dev/sda", "sanitize-seconds=20", std::string(key) + "=" + std::to_string(n)});
                json doc = service_json({"erase", command, "/dev/sda", kGuard}, &status);
                EXPECT_EQ(status, 1) << command << " " << key << "=" << n;
                EXPECT_EQ(doc.value("succeeded", true), false) << command << " " << key << "=" << n;
            }
        }
        for (const char* name : {"sanitize-status-ext", "crypto-scramble-ext", "block-erase-ext"}) {
            ctl({"reset"});
            SetUp();
            ctl({"set", "/dev/sda", std::string("timeout=") + name});
            json doc = service_json({"erase", command, "/dev/sda", kGuard}, &status);
            // A status time-out hits both techniques, while a start command's time-out hits only
            // runs whose name it begins with, e.g. "block-erase-ext" fails block-erase but leaves
            // crypto-scramble at status 0.
            bool reaches = std::string(name) == "sanitize-status-ext" || std::string(name).rfind(command, 0) == 0;
            EXPECT_EQ(status, reaches ? 1 : 0) << command << " " << name << doc.dump();
            if (reaches) {
                EXPECT_NE(doc.value("reason", "").find("no answer within"), std::string::npos) << doc.dump();
            }
        }
    }
}

// The target here is a newly added /dev/sdb with its own block-erase setting, since SetUp is not
// called after the reset; /dev/sda and /dev/nvme0 are the bystanders.
TEST_F(ServiceEraseSanitize, BystandersReceiveOnlyIdentification) {
    for (const char* command : {"crypto-scramble", "block-erase"}) {
        ctl({"reset"});
        ctl({"add", "/dev/sdb", "sata"});
        ctl({"set", "/dev/sdb", "serial=TRV2026B00000002", "block-erase-feature=1", "sanitize-seconds=60"});
        int status = -1;
        json doc = service_json({"erase", command, "/dev/sdb", kGuard}, &status);
        EXPECT_EQ(status, 0) << command << doc.dump();
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << command << ctl({"log", "/dev/sda"});
        EXPECT_TRUE(only_identification(log("/dev/nvme0"))) << command;
        EXPECT_EQ(shown("/dev/sda", "crypto-scrambles"), "0");
        EXPECT_EQ(shown("/dev/sda", "block-erases"), "0");
        // Besides the log, /dev/sda's counters and sanitize state must show nothing was started on
        // it.
        EXPECT_EQ(shown("/dev/sda", "sanitize-state"), "none");
    }
}

}  // namespace
