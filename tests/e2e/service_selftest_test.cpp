// SPDX-License-Identifier: Apache-2.0
// selftest on simulated SATA and NVMe drives: started in the background, followed to its end,
// stopped; refused with nothing sent where the drive cannot run it; a failure the drive finds is
// a finding (exit 8) with its LBA. health and the metrics show the drive's self-test log.
#include <string>
#include <vector>

#include "service_fixture.h"

using nlohmann::json;

namespace {

// The commands that start or stop a self-test: SMART EXECUTE OFF-LINE IMMEDIATE, Device Self-test.
size_t self_test_commands(const std::vector<std::string>& lines) {
    // The trailing space in each pattern makes only the whole field match; for example,
    // "opcode=140" is not counted.
    size_t n = 0;
    for (const std::string& l : lines)
        if (l.find(" 00 D4 00 ") != std::string::npos || l.find("opcode=14 ") != std::string::npos) ++n;
    return n;
}

// A test under way that began when the run begins: the fixture's clock, 2024-05-03 09:07:06 UTC.
const std::string kStartedNow = "self-test-started-at=1714727226";

class ServiceSelfTest : public ServiceSim {
protected:
    void set(const std::string& path, const std::vector<std::string>& keys) {
        // With no keys, no `set` command carrying only a path is sent.
        if (keys.empty()) return;
        std::vector<std::string> args = {"set", path};
        args.insert(args.end(), keys.begin(), keys.end());
        ctl(args);
    }
};

}  // namespace

// The whole standard output, standard error's first line and the status of each way a run can go.
TEST_F(ServiceSelfTest, RunsOnBothKindsOfDrive) {
    // One row per run. The row gives the exact standard output, the start of standard error, the
    // number of start or abort commands sent, and what the simulated drive shows as running
    // afterwards.
    struct Case {
        const char* what;
        std::string device;
        std::vector<std::string> keys;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // its beginning
        size_t sent;      // start or abort commands that went out
        // Compared with `shown(device, "self-test-running")`; "none" means nothing is running.
        const char* running_after;
    };
    // Statuses: 0 success, 1 refused or failed, 2 usage, 8 a fault the drive found. A start the
    // drive aborts still counts one command sent. A run refused because one is already under way
    // sends none and leaves the extended test running.
    const Case cases[] = {
        {"short, left to run",
         "/dev/sda",
         {},
         {"--type", "short"},
         0,
         "/dev/sda: short self-test started; the drive expects it to take about 1 minutes.\n"
         "Follow it with: morrowkeep-service selftest /dev/sda [--wait]\n",
         "",
         1,
         "short"},
        {"short, followed: passes",
         "/dev/sda",
         {},
         {"--type", "short", "--wait"},
         0,
         "short self-test: 10%\n/dev/sda: short self-test passed (completed without error)\n",
         "",
         1,
         "none"},
        {"extended, followed quietly: the drive finds a bad block",
         "/dev/sda",
         {"self-test-fail-lba=4660", "power-on-hours=300"},
         {"--type", "extended", "--wait", "--quiet"},
         8,
         "/dev/sda: extended self-test failed: the read element failed, first failing LBA 4660\n",
         "",
         1,
         "none"},
        {"another maker's drive takes the standard command",
         "/dev/sda",
         {"model=Generic SSD 1TB"},
         {"--type", "extended"},
         0,
         "/dev/sda: extended self-test started; the drive expects it to take about 30 minutes.\n"
         "Follow it with: morrowkeep-service selftest /dev/sda [--wait]\n",
         "",
         1,
         "extended"},
        {"conveyance where the drive offers it",
         "/dev/sda",
         {"conveyance-feature=1"},
         {"--type", "conveyance", "--wait", "--quiet"},
         0,
         "/dev/sda: conveyance self-test passed (completed without error)\n",
         "",
         1,
         "none"},
        {"conveyance where it does not",
         "/dev/sda",
         {},
         {"--type", "conveyance"},
         1,
         "",
         "morrowkeep-service: /dev/sda does not offer the conveyance self-test; nothing was sent\n",
         0,
         "none"},
        {"a drive without self-tests",
         "/dev/sda",
         {"self-test-feature=0"},
         {"--type", "short"},
         1,
         "",
         "morrowkeep-service: /dev/sda does not offer self-tests (SMART off-line data collection capability); "
         "nothing was sent\n",
         0,
         "none"},
        {"one already under way",
         "/dev/sda",
         {"self-test-running=extended", kStartedNow},
         {"--type", "short"},
         1,
         "",
         "morrowkeep-service: /dev/sda: a self-test is already under way (10% done); nothing was sent (--abort "
         "stops it)\n",
         0,
         "extended"},
        {"stopping the one under way",
         "/dev/sda",
         {"self-test-running=extended", kStartedNow},
         {"--abort"},
         0,
         "/dev/sda: the self-test under way (10% done) was stopped\n",
         "",
         1,
         "none"},
        {"stopping with none under way",
         "/dev/sda",
         {},
         {"--abort"},
         0,
         "/dev/sda: no self-test under way; nothing was sent\n",
         "",
         0,
         "none"},
        {"the drive aborts the start",
         "/dev/sda",
         {"fail=smart-execute-offline"},
         {"--type", "short"},
         1,
         "",
         "morrowkeep-service: /dev/sda: the short self-test did not start: SMART EXECUTE OFF-LINE IMMEDIATE: the "
         "drive aborted the command",
         1,
         "none"},
        {"NVMe short, followed: passes",
         "/dev/nvme0",
         {},
         {"--type", "short", "--wait"},
         0,
         "short self-test: 0%\n/dev/nvme0: short self-test passed (completed without error)\n",
         "",
         1,
         "none"},
        {"NVMe extended fails at a block",
         "/dev/nvme0",
         {"self-test-fail-lba=99", "power-on-hours=5"},
         {"--type", "extended", "--wait", "--quiet"},
         8,
         "/dev/nvme0: extended self-test failed: completed, a segment failed, first failing LBA 99, segment 2, "
         "namespace 1\n",
         "",
         1,
         "none"},
        {"NVMe has no conveyance test",
         "/dev/nvme0",
         {},
         {"--type", "conveyance"},
         2,
         "",
         "morrowkeep-service: /dev/nvme0: an NVMe drive has no conveyance self-test; nothing was sent\n",
         0,
         "none"},
        {"NVMe controller without Device Self-test",
         "/dev/nvme0",
         {"self-test-feature=0"},
         {"--type", "short"},
         1,
         "",
         "morrowkeep-service: /dev/nvme0 does not offer self-tests (Identify Controller OACS); nothing was sent\n",
         0,
         "none"},
        {"NVMe log unreadable while following",
         "/dev/nvme0",
         {"refuse=get-log-self-test"},
         {"--type", "short", "--wait"},
         1,
         "",
         "morrowkeep-service: /dev/nvme0: Get Log Page: the kernel refused it",
         0,
         "none"},
        {"NVMe stop",
         "/dev/nvme0",
         {"self-test-running=short", kStartedNow},
         {"--abort"},
         0,
         "/dev/nvme0: the self-test under way (0% done) was stopped\n",
         "",
         1,
         "none"},
        {"neither: nothing under way, nothing logged",
         "/dev/sda",
         {},
         {},
         0,
         "/dev/sda: no self-test under way, and none logged\n",
         "",
         0,
         "none"},
        {"neither: the last result",
         "/dev/nvme0",
         {"self-test-log=extended:failed:7:99,short:passed:6:-"},
         {},
         0,
         "/dev/nvme0: no self-test under way; the last: extended   failed      at 7 h  (completed, a segment failed), "
         "first failing LBA 99, segment 2, namespace 1\n",
         "",
         0,
         "none"},
        {"neither: the one under way",
         "/dev/sda",
         {"self-test-running=extended", kStartedNow},
         {},
         0,
         "/dev/sda: a self-test is under way, 10% done\n",
         "",
         0,
         "extended"},
        {"neither, --wait: the one under way followed to its end",
         "/dev/sda",
         {"self-test-running=extended", kStartedNow},
         {"--wait", "--quiet"},
         0,
         "/dev/sda: extended self-test passed (completed without error)\n",
         "",
         0,
         "none"},
        {"--type and --abort",
         "/dev/sda",
         {},
         {"--type", "short", "--abort"},
         2,
         "",
         "morrowkeep-service: ",
         0,
         "none"},
        {"--wait and --abort", "/dev/sda", {}, {"--abort", "--wait"}, 2, "", "morrowkeep-service: ", 0, "none"},
        {"a type that is none", "/dev/sda", {}, {"--type", "long"}, 2, "", "morrowkeep-service: ", 0, "none"},
    };
    for (const Case& c : cases) {
        // Called before each case's keys are set, so only that case's settings are layered on top.
        reset_machine();
        set(c.device, c.keys);
        std::vector<std::string> args = {"selftest", c.device};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        // A prefix test. With an empty `c.err`, the comparison is always 0, which is why the exact
        // check below follows.
        EXPECT_EQ(r.err.compare(0, c.err.size(), c.err), 0) << c.what << ": " << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << c.what;
        }
        // The log of the device under test is the only one whose start or abort count is checked.
        std::vector<std::string> sent = log(c.device);
        EXPECT_EQ(self_test_commands(sent), c.sent) << c.what;
        // The refused runs on NVMe before the drive was asked anything but its identity.
        if (c.status == 2) {
            EXPECT_TRUE(only_identification(sent)) << c.what;
        }
        EXPECT_EQ(shown(c.device, "self-test-running"), c.running_after) << c.what;
        // Whichever of sda and nvme0 was not named must have received nothing beyond
        // identification.
        for (const std::string& other : {std::string("/dev/sda"), std::string("/dev/nvme0")})
            if (other != c.device) {
                EXPECT_TRUE(only_identification(log(other))) << c.what << ": " << other;
            }
    }
}

// The document of a run: what was asked, what the drive offered, what went out and the result.
TEST_F(ServiceSelfTest, TheDocumentSaysWhatHappened) {
    // The whole `self_test` object is compared, so any extra or missing key fails the case.
    struct Case {
        const char* what;
        std::string device;
        std::vector<std::string> keys;
        std::vector<std::string> args;
        int status;
        json self_test;
    };
    // 600 seconds gives `estimate_minutes` 10. A start that is not offered carries no
    // `was_in_progress`, `taken` or `completed` keys, and an abort carries no `type`.
    const Case cases[] = {
        {"started",
         "/dev/nvme0",
         {"extended-test-seconds=600"},
         {"--type", "extended"},
         0,
         {{"action", "start"},
          {"type", "extended"},
          {"offered", true},
          {"estimate_minutes", 10},
          {"was_in_progress", false},
          {"sent", true},
          {"taken", true},
          {"completed", false}}},
        {"failed at a block",
         "/dev/sda",
         {"self-test-fail-lba=77", "power-on-hours=12"},
         {"--type", "short", "--wait"},
         8,
         {{"action", "start"},
          {"type", "short"},
          {"offered", true},
          {"estimate_minutes", 1},
          {"was_in_progress", false},
          {"sent", true},
          {"taken", true},
          {"completed", true},
          {"passed", false},
          {"result",
           {{"type", "short"},
            {"code", 1},
            {"status", 7},
            {"outcome", "failed"},
            {"result", "the read element failed"},
            {"power_on_hours", 12},
            {"lba", 77}}}}},
        {"not offered: nothing sent",
         "/dev/sda",
         {},
         {"--type", "conveyance"},
         1,
         {{"action", "start"}, {"type", "conveyance"}, {"offered", false}, {"estimate_minutes", 0}, {"sent", false}}},
        {"stopped",
         "/dev/sda",
         {"self-test-running=short", kStartedNow},
         {"--abort"},
         0,
         {{"action", "abort"},
          {"offered", true},
          {"was_in_progress", true},
          {"percent_done", 10},
          {"sent", true},
          {"taken", true}}},
    };
    for (const Case& c : cases) {
        reset_machine();
        set(c.device, c.keys);
        std::vector<std::string> args = {"selftest", c.device};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Starting at -1 means a status that is never set fails the comparison.
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(doc["self_test"], c.self_test) << c.what << "\n" << doc["self_test"].dump();
        // The document's `device` object echoes back the node that was named.
        EXPECT_EQ(doc["device"]["device"], c.device) << c.what;
        // A fault the drive found is a finding, not an error of the run.
        EXPECT_EQ(doc.contains("error"), c.status != 0 && c.status != 8) << c.what;
    }
}

// health shows each drive's self-tests, newest first; a log that cannot be read is a warning, the
// rest of the health still read. The metrics give the last verdict and its age in hours.
TEST_F(ServiceSelfTest, HealthAndMetricsShowTheLog) {
    // Each log string lists entries newest first, as the health text prints them. The power-on
    // hours are used for the age metric below.
    ctl({"set", "/dev/sda", "self-test-log=short:passed:1200:-,extended:failed:1100:4660", "power-on-hours=1234"});
    ctl({"set", "/dev/nvme0", "self-test-log=extended:failed:90:77,short:passed:80:-", "power-on-hours=100"});
    ProcessResult text = service({"health", "/dev/sda", "/dev/nvme0"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Each drive's block must appear whole, including the column spacing and the NVMe segment and
    // namespace details.
    for (const char* line :
         {"Self-tests (newest first):\n"
          "  short      passed      at 1200 h  (completed without error)\n"
          "  extended   failed      at 1100 h  (the read element failed), first failing LBA 4660\n",
          "Self-tests (newest first):\n"
          "  extended   failed      at 90 h  (completed, a segment failed), first failing LBA 77, segment 2, "
          "namespace 1\n"
          "  short      passed      at 80 h  (completed without error)\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

    json doc = service_json({"health", "/dev/sda", "/dev/nvme0"});
    // The `devices` array follows the order of the operands, so index 0 is sda and index 1 is
    // nvme0.
    const json& sata = doc["devices"][0]["health"]["self_test_log"];
    EXPECT_EQ(sata["read"], true);
    EXPECT_EQ(sata["offered"], true);
    EXPECT_EQ(sata["in_progress"], false);
    ASSERT_EQ(sata["entries"].size(), 2u);
    EXPECT_EQ(sata["entries"][1]["lba"], 4660);
    // The passed short test was logged with "-" for its LBA and shows as null.
    EXPECT_EQ(sata["entries"][0]["lba"], nullptr);
    const json& nvme = doc["devices"][1]["health"]["self_test_log"];
    ASSERT_EQ(nvme["entries"].size(), 2u);
    EXPECT_EQ(nvme["entries"][0]["outcome"], "failed");
    EXPECT_EQ(nvme["entries"][0]["segment"], 2);
    EXPECT_EQ(nvme["entries"][0]["nsid"], 1);

    std::string prom = files_.path() + "/m.prom";
    // The metrics file is rewritten by `status` each time. The test reads it back rather than
    // checking standard output.
    service({"status", "/dev/sda", "/dev/nvme0", "--prometheus", prom});
    std::string metrics = read_file(prom);
    // The age is power-on hours minus the newest entry's hours: 1234 − 1200 = 34 and 100 − 90 =
    // 10. "Passed" is 1 for sda, whose newest test passed, and 0 for nvme0, whose newest failed.
    for (const char* line : {"morrowkeep_self_test_passed{device=\"/dev/sda\"} 1\n",
                             "morrowkeep_self_test_passed{device=\"/dev/nvme0\"} 0\n",
                             "morrowkeep_self_test_age_hours{device=\"/dev/sda\"} 34\n",
                             "morrowkeep_self_test_age_hours{device=\"/dev/nvme0\"} 10\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;

    struct Case {
        const char* what;
        std::string device;
        std::vector<std::string> keys;
        bool has_log;         // self_test_log in the document
        std::string warning;  // beginning of the health's first warning, empty for none
        const char* metric;   // the passed series, null for none
    };
    // When the newest test was aborted, it gives no verdict, so the metric falls to the passed
    // test at hour 4 and reads 1. A drive with an empty log still has `self_test_log` but no
    // series. A drive that does not offer self-tests has neither.
    const Case cases[] = {
        {"none run yet", "/dev/sda", {}, true, "", nullptr},
        {"the last one aborted: no verdict",
         "/dev/sda",
         {"self-test-log=short:aborted:5:-,short:passed:4:-"},
         true,
         "",
         "morrowkeep_self_test_passed{device=\"/dev/sda\"} 1\n"},
        {"not offered", "/dev/nvme0", {"self-test-feature=0"}, false, "", nullptr},
        {"the log aborted",
         "/dev/sda",
         {"fail=smart-read-log"},
         true,
         "self-test log not read: SMART READ LOG: the drive aborted the command",
         nullptr},
        {"the NVMe log refused",
         "/dev/nvme0",
         {"refuse=get-log-self-test"},
         true,
         "self-test log not read: Get Log Page: the kernel refused it",
         nullptr},
    };
    for (const Case& c : cases) {
        reset_machine();
        set(c.device, c.keys);
        int status = -1;
        json d = service_json({"health", c.device}, &status);
        // An unreadable self-test log does not change the status: `read` stays true and the
        // problem shows only as a warning.
        EXPECT_EQ(status, 0) << c.what;
        const json& h = d["devices"][0]["health"];
        EXPECT_EQ(h["read"], true) << c.what;
        EXPECT_EQ(h.contains("self_test_log"), c.has_log) << c.what;
        if (c.warning.empty()) {
            EXPECT_EQ(h["warnings"], json::array()) << c.what;
        } else {
            ASSERT_EQ(h["warnings"].size(), 1u) << c.what;
            // `rfind` at position 0 is a prefix test: it returns 0 only when the warning begins
            // with the expected text.
            EXPECT_EQ(h["warnings"][0].get<std::string>().rfind(c.warning, 0), 0u) << c.what << h["warnings"];
            EXPECT_EQ(h["self_test_log"]["read"], false) << c.what;
        }
        service({"status", c.device, "--prometheus", prom});
        std::string m = read_file(prom);
        if (c.metric) {
            EXPECT_NE(m.find(c.metric), std::string::npos) << c.what << "\n" << m;
        } else {
            // Without a verdict, no `passed` series may exist for this device at all, not even one
            // with another value.
            EXPECT_EQ(m.find("morrowkeep_self_test_passed{device=\"" + c.device + "\"}"), std::string::npos)
                << c.what << "\n"
                << m;
        }
    }
}
