// SPDX-License-Identifier: Apache-2.0
// What a drive says of its sanitize, and what the service makes of it: a drive whose IDENTIFY
// lacks the sanitize feature set or the technique is refused before anything is sent, and erase
// status calls it not supported; a status that reads neither in progress nor completed, or a
// log that tells of another action, is no success; erase status after a security erase that
// outlasted its time-out, and the security commands while a sanitize runs, say what the drive
// is doing and what to run. Another maker's SATA and NVMe drive sit beside, untouched.
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using nlohmann::json;

class ServiceSanitizeState : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        add_other_makers();
        password_ = file("password", "erase-me\n");
    }
    void TearDown() override {
        ServiceSim::TearDown();
        for (const char* path : {"/dev/sde", "/dev/nvme2"}) {
            if (ctl_result({"log", path}).status != 0) continue;
            EXPECT_TRUE(only_identification(log(path))) << "another maker's " << path << " received:\n"
                                                        << ctl({"log", path});
        }
    }
    void add_other_makers() {
        add_other_makers_drive("/dev/sde", "GEN0000000000000SDE");
        add_other_makers_drive("/dev/nvme2", "GEN000000000000NVME2");
    }
    // A fresh machine with the bystanders and the other makers' drives.
    void fresh() {
        reset_machine();
        add_other_makers();
    }
    bool sent(const std::string& path, const std::string& needle) {
        for (const std::string& l : log(path))
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }

    std::string password_;
};

// IDENTIFY word 59: bit 12 the feature set, bit 13 CRYPTO SCRAMBLE EXT, bit 15 BLOCK ERASE EXT.
TEST_F(ServiceSanitizeState, ATechniqueTheDriveLacksIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        const char* target;
        std::vector<std::string> keys;
        std::vector<std::string> args;  // after the target
        const char* error;
    } cases[] = {
        {"crypto scramble, no sanitize feature set",
         "/dev/sda",
         {"sanitize-feature=0"},
         {"erase", "crypto-scramble"},
         "does not support the sanitize feature set (IDENTIFY word 59)"},
        {"crypto scramble on another maker's drive without it",
         "/dev/sde",
         {"sanitize-feature=0"},
         {"erase", "crypto-scramble"},
         "does not support the sanitize feature set (IDENTIFY word 59)"},
        {"erase sanitize --action crypto, no sanitize feature set",
         "/dev/sda",
         {"sanitize-feature=0"},
         {"erase", "sanitize"},
         "does not support the sanitize feature set (IDENTIFY word 59)"},
        {"crypto scramble, the feature set without the technique",
         "/dev/sda",
         {"crypto-scramble-feature=0"},
         {"erase", "crypto-scramble"},
         "does not support CRYPTO SCRAMBLE EXT (IDENTIFY word 59)"},
        {"block erase offered without the feature set",
         "/dev/sda",
         {"sanitize-feature=0", "block-erase-feature=1"},
         {"erase", "block-erase"},
         "does not support the sanitize feature set (IDENTIFY word 59)"},
    };
    for (const Case& c : cases) {
        fresh();
        std::vector<std::string> set = {"set", c.target};
        set.insert(set.end(), c.keys.begin(), c.keys.end());
        ctl(set);
        std::vector<std::string> args = c.args;
        args.push_back(c.target);
        if (c.args[1] == "sanitize") args.insert(args.end(), {"--action", "crypto"});
        for (bool guarded : {true, false}) {
            std::vector<std::string> run = args;
            if (guarded) run.push_back(kGuard);
            int status = -1;
            json doc = service_json(run, &status);
            EXPECT_EQ(status, 1) << c.what << doc.dump();
            EXPECT_EQ(doc.value("error", ""), std::string(c.target) + " " + c.error + "; nothing was sent") << c.what;
            EXPECT_TRUE(only_identification(log(c.target))) << c.what << ctl({"log", c.target});
            EXPECT_EQ(shown(c.target, "crypto-scrambles"), "0") << c.what;
            EXPECT_EQ(shown(c.target, "block-erases"), "0") << c.what;
        }
    }
}

// Such a drive has no sanitize to report: erase status says so and sends nothing; a drive with
// the feature set still reads its status.
TEST_F(ServiceSanitizeState, EraseStatusCallsADriveWithoutTheFeatureSetNotSupported) {
    struct Case {
        const char* target;
        const char* key;
        int status;
        const char* state;
        const char* line;
    } cases[] = {
        {"/dev/sda", "sanitize-feature=0", 0, "not supported",
         "/dev/sda: sanitize not supported (IDENTIFY word 59 lacks the sanitize feature set); nothing was sent\n"},
        {"/dev/sde", "sanitize-feature=0", 0, "not supported",
         "/dev/sde: sanitize not supported (IDENTIFY word 59 lacks the sanitize feature set); nothing was sent\n"},
        {"/dev/sda", "crypto-scramble-feature=0", 0, "none", "/dev/sda: no sanitize under way\n"},
    };
    for (const Case& c : cases) {
        fresh();
        ctl({"set", c.target, c.key});
        int status = -1;
        json doc = service_json({"erase", "status", c.target}, &status);
        EXPECT_EQ(status, c.status) << c.target << " " << c.key << doc.dump();
        EXPECT_EQ(doc["sanitize_state"], c.state) << c.key;
        ProcessResult text = service({"erase", "status", c.target});
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.out, c.line);
        EXPECT_EQ(only_identification(log(c.target)), std::string(c.state) == "not supported") << c.key;
    }
}

// A drive that carries the sanitize out but reports it neither in progress nor completed (or a
// controller whose log still tells of an earlier sanitize of another action) has not said it is
// done: the erasure fails, and the drive's data were still changed.
TEST_F(ServiceSanitizeState, OnlyAReportedCompletionOfTheActionSentIsASuccess) {
    struct Case {
        const char* what;
        const char* target;
        std::vector<std::string> keys;
        std::vector<std::string> args;
        int status;
        const char* state;
    } cases[] = {
        {"SATA crypto scramble, unreported",
         "/dev/sda",
         {"sanitize-unreported=1"},
         {"erase", "crypto-scramble"},
         1,
         "none"},
        {"SATA block erase, unreported",
         "/dev/sda",
         {"sanitize-unreported=1", "block-erase-feature=1"},
         {"erase", "block-erase"},
         1,
         "none"},
        {"SATA crypto scramble of ten minutes, unreported",
         "/dev/sda",
         {"sanitize-unreported=1", "sanitize-seconds=600"},
         {"erase", "crypto-scramble"},
         1,
         "none"},
        {"SATA crypto scramble, reported",
         "/dev/sda",
         {"sanitize-seconds=600"},
         {"erase", "crypto-scramble"},
         0,
         "completed"},
        {"NVMe crypto erase, the log telling of a block erase",
         "/dev/nvme0",
         {"sanicap=7", "sanitize-unreported=1", "sanitize-state=completed", "sanitize-cdw10=2"},
         {"erase", "sanitize", "--action", "crypto"},
         1,
         "none"},
        {"NVMe block erase, the log telling of an overwrite",
         "/dev/nvme0",
         {"sanicap=7", "sanitize-unreported=1", "sanitize-state=completed", "sanitize-cdw10=3"},
         {"erase", "sanitize", "--action", "block"},
         1,
         "none"},
        {"NVMe crypto erase, reported",
         "/dev/nvme0",
         {"sanicap=7", "sanitize-cdw10=2", "sanitize-state=completed"},
         {"erase", "sanitize", "--action", "crypto"},
         0,
         "completed"},
    };
    for (const Case& c : cases) {
        fresh();
        std::vector<std::string> set = {"set", c.target};
        set.insert(set.end(), c.keys.begin(), c.keys.end());
        ctl(set);
        std::vector<std::string> args = {c.args[0], c.args[1], c.target};
        args.insert(args.end(), c.args.begin() + 2, c.args.end());
        args.push_back(kGuard);
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what << doc.dump();
        EXPECT_EQ(doc["succeeded"], c.status == 0) << c.what;
        EXPECT_EQ(doc["completed"], c.status == 0) << c.what;
        EXPECT_EQ(doc["sanitize_state"], c.state) << c.what;
        if (c.status != 0) {
            EXPECT_NE(doc.value("reason", "").find("no sanitize"), std::string::npos) << c.what << doc.dump();
        }
        // The data were changed either way: the command went out and was carried out.
        if (std::string(c.target) == "/dev/sda")
            EXPECT_EQ(shown("/dev/sda", c.args[1] == "block-erase" ? "block-erases" : "crypto-scrambles"), "1")
                << c.what;
        else
            EXPECT_EQ(shown("/dev/nvme0", "namespace-data"), c.args[3] == "crypto" ? "noise" : "zero") << c.what;
    }
}

// A security erase that outlasted its time-out goes on in the drive, which aborts everything but
// IDENTIFY until it ends: erase status says the drive may still be erasing and what to run
// later, and once it has ended that no sanitize is under way.
TEST_F(ServiceSanitizeState, EraseStatusAfterASecurityEraseThatOutlastedItsTimeOut) {
    // Estimate 2 min: a time-out of 720 s; the erase takes an hour.
    ctl({"set", "/dev/sda", "erase-estimate=1", "erase-seconds=3600"});
    int status = -1;
    json doc = service_json({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard}, &status);
    ASSERT_EQ(status, 1) << doc.dump();
    ASSERT_EQ(doc["timed_out"], true);

    clock_ = "2024-05-03 09:37:06";  // half an hour in: still erasing
    doc = service_json({"erase", "status", "/dev/sda"}, &status);
    EXPECT_EQ(status, 1) << doc.dump();
    EXPECT_EQ(doc["sanitize_state"], "unknown");
    const std::string error = doc.value("error", "");
    EXPECT_NE(error.find("may still be erasing"), std::string::npos) << error;
    EXPECT_NE(error.find("Run later: morrowkeep-service erase status /dev/sda"), std::string::npos) << error;
    ProcessResult text = service({"erase", "status", "/dev/sda"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out.find("no sanitize under way"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("may still be erasing"), std::string::npos) << text.err;
    EXPECT_NE(shown("/dev/sda", "password"), "none");

    clock_ = "2024-05-03 10:37:06";  // past the hour: the erase has ended
    doc = service_json({"erase", "status", "/dev/sda"}, &status);
    EXPECT_EQ(status, 0) << doc.dump();
    EXPECT_EQ(doc["sanitize_state"], "none");
    EXPECT_EQ(shown("/dev/sda", "password"), "none");
}

// A sanitize left running (its run killed, or --no-wait) makes the drive abort the security
// commands: the failure names the sanitize under way and erase status, not a password.
TEST_F(ServiceSanitizeState, ASecurityCommandDuringASanitizeNamesIt) {
    struct Case {
        const char* what;
        bool hold_password;
        std::vector<std::string> args;
        const char* failed_command;
    } cases[] = {
        {"erase secure", false, {"erase", "secure"}, "SECURITY SET PASSWORD"},
        {"erase secure of a drive holding a password", true, {"erase", "secure"}, "SECURITY ERASE PREPARE"},
        {"security disable", true, {"security", "disable"}, "SECURITY DISABLE PASSWORD"},
    };
    for (const Case& c : cases) {
        fresh();
        if (c.hold_password) ctl({"set", "/dev/sda", "password=65726173652D6D65"});
        ctl({"set", "/dev/sda", "sanitize-seconds=600"});
        int status = -1;
        service_json({"erase", "crypto-scramble", "/dev/sda", kGuard, "--no-wait"}, &status);
        ASSERT_EQ(status, 0) << c.what;
        clock_ = "2024-05-03 09:10:06";  // 180 s of 600
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"/dev/sda", "--password-file", password_, kGuard});
        json doc = service_json(args, &status);
        clock_ = "2024-05-03 09:07:06";
        EXPECT_EQ(status, 1) << c.what << doc.dump();
        EXPECT_EQ(doc["failed_command"], c.failed_command) << c.what;
        const std::string error = doc.value("error", "");
        EXPECT_NE(error.find("/dev/sda is sanitizing, "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("% done, and aborts every other command until the sanitize ends"), std::string::npos)
            << c.what << ": " << error;
        EXPECT_NE(error.find("morrowkeep-service erase status /dev/sda"), std::string::npos) << c.what;
        EXPECT_EQ(error.find("wrong password"), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(shown("/dev/sda", "password"), c.hold_password ? "65726173652D6D65" : "none") << c.what;
    }
}

}  // namespace
