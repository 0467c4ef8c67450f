// SPDX-License-Identifier: Apache-2.0
// Drives that hold a password: erased with it (user or master, locked or not, no SET PASSWORD
// then), unlocked and freed with `security unlock` and `security disable`, the attempt counter,
// an erase that outlasts its time-out told as such, bystanders untouched, and a fault at any
// command never reported as a success.
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using nlohmann::json;

// "erase-me" as the drive keeps it (a shorter text stands for the zero-padded field).
const char kEraseMe[] = "65726173652D6D65";
const char kMasterHex[] = "6D6173746572";  // "master"

class ServiceEraseSecurity : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        password_ = file("password", "erase-me\n");
        master_ = file("master", "master\n");
        wrong_ = file("wrong", "not-it\n");
    }

    // The target holds the user password "erase-me" (and the master "master"); locked after a
    // power cycle when asked.
    void hold_password(bool locked, const std::string& level = "high") {
        ctl({"reset"});
        ctl({"set", "/dev/sda", std::string("password=") + kEraseMe, std::string("master-password=") + kMasterHex,
             "security-level=" + level});
        if (locked) ctl({"power-cycle", "/dev/sda"});
        ctl({"clear-log", "/dev/sda"});
    }

    bool sent(const std::string& path, const std::string& command) {
        for (const std::string& l : log(path))
            if (l.find(" E0 " + command + " ") != std::string::npos) return true;
        return false;
    }

    std::string password_, master_, wrong_;
};

TEST_F(ServiceEraseSecurity, ADriveHoldingAPasswordIsErasedWithItWithoutSettingOne) {
    struct Case {
        const char* what;
        bool locked;
        const char* level;
        bool master;
        bool wrong;
        int status;
    } cases[] = {
        {"enabled, user password", false, "high", false, false, 0},
        {"locked, user password", true, "high", false, false, 0},
        {"locked, master password", true, "high", true, false, 0},
        {"locked at maximum, master password", true, "maximum", true, false, 0},
        {"locked, wrong password", true, "high", false, true, 1},
        {"enabled, wrong master password", false, "high", true, true, 1},
    };
    for (const Case& c : cases) {
        hold_password(c.locked, c.level);
        std::vector<std::string> args = {
            "erase", "secure", "/dev/sda", "--password-file", c.wrong ? wrong_ : (c.master ? master_ : password_),
            kGuard};
        if (c.master) args.push_back("--master");
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what << doc.dump();
        EXPECT_EQ(doc["password_enabled"], true) << c.what;
        EXPECT_EQ(doc["locked"], c.locked) << c.what;
        EXPECT_FALSE(sent("/dev/sda", "F1")) << c.what << ": no SET PASSWORD on a drive that has one";
        EXPECT_TRUE(sent("/dev/sda", "F4")) << c.what;
        EXPECT_FALSE(sent("/dev/sda", "F6")) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(doc["succeeded"], true) << c.what;
            EXPECT_EQ(doc["password"], "removed") << c.what;
            EXPECT_EQ(shown("/dev/sda", "password"), "none") << c.what;
            EXPECT_EQ(shown("/dev/sda", "locked"), "0") << c.what;
        } else {
            EXPECT_EQ(doc["succeeded"], false) << c.what;
            EXPECT_EQ(doc["failed_command"], "SECURITY ERASE UNIT") << c.what;
            EXPECT_NE(doc.value("error", "").find("the drive aborted the command"), std::string::npos) << doc.dump();
            EXPECT_EQ(doc["password"], "kept") << c.what;
            EXPECT_EQ(shown("/dev/sda", "password"), std::string(kEraseMe)) << c.what;
            EXPECT_EQ(shown("/dev/sda", "locked"), c.locked ? "1" : "0") << c.what;
            EXPECT_EQ(shown("/dev/sda", "security-attempts"), "1") << c.what;
        }
        // The password never shows in what the program prints.
        ProcessResult text = service({"identify", "/dev/sda"});
        EXPECT_EQ(text.out.find("erase-me"), std::string::npos);
    }
}

TEST_F(ServiceEraseSecurity, MasterWithoutAPasswordOnTheDriveIsAUsageErrorBeforeAnythingIsSent) {
    int status = -1;
    json doc = service_json({"erase", "secure", "/dev/sda", "--password-file", master_, "--master", kGuard}, &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(doc.value("error", "").find("holds no password"), std::string::npos) << doc.dump();
    EXPECT_TRUE(only_identification(log("/dev/sda")));
}

TEST_F(ServiceEraseSecurity, UnlockAndDisableBringADriveBackIntoUse) {
    struct Case {
        const char* what;
        bool locked;
        const char* level;
        std::vector<std::string> args;  // after the device
        bool master;
        int status;
        const char* password_after;  // "kept" as it was, or "none"
        const char* locked_after;
        std::vector<const char*> commands;  // security commands sent, in order
    } cases[] = {
        {"unlock, user", true, "high", {"security", "unlock"}, false, 0, "kept", "0", {"F2"}},
        {"unlock, master", true, "high", {"security", "unlock"}, true, 0, "kept", "0", {"F2"}},
        {"disable a locked drive", true, "high", {"security", "disable"}, false, 0, "none", "0", {"F2", "F6"}},
        {"disable an unlocked drive", false, "high", {"security", "disable"}, false, 0, "none", "0", {"F6"}},
        {"disable, master", false, "high", {"security", "disable"}, true, 0, "none", "0", {"F6"}},
        {"unlock an unlocked drive", false, "high", {"security", "unlock"}, false, 0, "kept", "0", {}},
    };
    for (const Case& c : cases) {
        hold_password(c.locked, c.level);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"/dev/sda", "--password-file", c.master ? master_ : password_, kGuard});
        if (c.master) args.push_back("--master");
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what << doc.dump();
        EXPECT_EQ(doc["succeeded"], c.status == 0) << c.what;
        EXPECT_EQ(shown("/dev/sda", "password"),
                  std::string(c.password_after) == "none" ? "none" : std::string(kEraseMe))
            << c.what;
        EXPECT_EQ(shown("/dev/sda", "locked"), c.locked_after) << c.what;
        std::vector<std::string> security;
        for (const std::string& l : log("/dev/sda"))
            if (l.find(" E0 F") != std::string::npos) security.push_back(l.substr(l.find(" E0 F") + 4, 2));
        EXPECT_EQ(security, std::vector<std::string>(c.commands.begin(), c.commands.end())) << c.what;
        if (c.commands.empty()) {
            EXPECT_EQ(doc["sent"], false) << c.what;
        }
    }
}

// At security level maximum (IDENTIFY word 128 bit 8) the master password erases but neither
// unlocks nor disables: the service refuses those before anything is sent, so no attempt is
// spent; the user password, and the master one at level high, still go out.
TEST_F(ServiceEraseSecurity, TheMasterPasswordAtLevelMaximumOnlyErases) {
    struct Case {
        const char* command;
        bool locked;
        const char* level;
        bool master;
        int status;
        std::vector<const char*> commands;  // security commands sent, in order
    } cases[] = {
        {"unlock", true, "maximum", true, 1, {}},        {"disable", true, "maximum", true, 1, {}},
        {"disable", false, "maximum", true, 1, {}},      {"unlock", true, "maximum", false, 0, {"F2"}},
        {"disable", false, "maximum", false, 0, {"F6"}}, {"unlock", true, "high", true, 0, {"F2"}},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.command) + (c.locked ? ", locked" : "") + ", level " + c.level +
                           (c.master ? ", master" : ", user");
        hold_password(c.locked, c.level);
        std::vector<std::string> args = {
            "security", c.command, "/dev/sda", "--password-file", c.master ? master_ : password_, kGuard};
        if (c.master) args.push_back("--master");
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << what << doc.dump();
        std::vector<std::string> security;
        for (const std::string& l : log("/dev/sda"))
            if (l.find(" E0 F") != std::string::npos) security.push_back(l.substr(l.find(" E0 F") + 4, 2));
        EXPECT_EQ(security, std::vector<std::string>(c.commands.begin(), c.commands.end())) << what;
        if (c.status != 0) {
            EXPECT_EQ(doc.value("error", ""),
                      "/dev/sda is at security level maximum: its master password erases the drive but neither "
                      "unlocks it nor removes the user password; give the user password instead; nothing was sent")
                << what;
            EXPECT_TRUE(only_identification(log("/dev/sda"))) << what;
        }
        EXPECT_EQ(shown("/dev/sda", "security-attempts"), "0") << what;
        EXPECT_EQ(shown("/dev/sda", "locked"), c.locked && c.status != 0 ? "1" : "0") << what;
    }
}

// A command that runs into its time-out leaves the drive's password state as the drive left it,
// which the host cannot know: SET PASSWORD may have set the password (unknown, so the drive may
// lock), ERASE UNIT may still be erasing with it (kept). Nothing more is sent after either.
TEST_F(ServiceEraseSecurity, ATimeOutLeavesThePasswordStateTheDriveMayHave) {
    struct Case {
        const char* command;
        const char* failed_command;
        const char* password;
        std::vector<const char*> commands;
    } cases[] = {
        {"security-set-password", "SECURITY SET PASSWORD", "unknown", {"F1"}},
        {"security-erase-prepare", "SECURITY ERASE PREPARE", "kept", {"F1", "F3"}},
        {"security-erase-unit", "SECURITY ERASE UNIT", "kept", {"F1", "F3", "F4"}},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        ctl({"set", "/dev/sda", std::string("timeout=") + c.command});
        int status = -1;
        json doc = service_json({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard}, &status);
        EXPECT_EQ(status, 1) << c.command << doc.dump();
        EXPECT_EQ(doc["timed_out"], true) << c.command;
        EXPECT_EQ(doc["failed_command"], c.failed_command) << c.command;
        EXPECT_EQ(doc["password"], c.password) << c.command;
        EXPECT_EQ(doc["password_removed"], false) << c.command;
        EXPECT_EQ(doc["drive_will_lock"], true) << c.command;
        EXPECT_TRUE(doc.contains("next_command")) << c.command << doc.dump();
        EXPECT_NE(doc.value("warnings", json::array()).dump().find("will lock"), std::string::npos) << c.command;
        std::vector<std::string> security;
        for (const std::string& l : log("/dev/sda"))
            if (l.find(" E0 F") != std::string::npos) security.push_back(l.substr(l.find(" E0 F") + 4, 2));
        EXPECT_EQ(security, std::vector<std::string>(c.commands.begin(), c.commands.end())) << c.command;
    }
}

TEST_F(ServiceEraseSecurity, ADriveWithoutAPasswordIsLeftAlone) {
    for (const char* command : {"unlock", "disable"}) {
        ctl({"reset"});
        int status = -1;
        json doc = service_json({"security", command, "/dev/sda", "--password-file", password_, kGuard}, &status);
        EXPECT_EQ(status, 0) << command;
        EXPECT_EQ(doc["sent"], false) << command;
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << command;
    }
}

// Five wrong passwords expire the drive's counter (IDENTIFY word 128 bit 4): the right one is
// refused by the drive until a power cycle, and the service then sends nothing at all.
TEST_F(ServiceEraseSecurity, TheAttemptCounterExpiresAfterFiveWrongPasswordsUntilAPowerCycle) {
    hold_password(true);
    for (int i = 1; i <= 5; ++i) {
        int status = -1;
        json doc = service_json({"security", "unlock", "/dev/sda", "--password-file", wrong_, kGuard}, &status);
        EXPECT_EQ(status, 1) << i;
        EXPECT_EQ(shown("/dev/sda", "security-attempts"), std::to_string(i));
    }
    for (const char* command : {"unlock", "disable"}) {
        ctl({"clear-log", "/dev/sda"});
        int status = -1;
        json doc = service_json({"security", command, "/dev/sda", "--password-file", password_, kGuard}, &status);
        EXPECT_EQ(status, 1) << command;
        EXPECT_NE(doc.value("error", "").find("power-cycled"), std::string::npos) << doc.dump();
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << command;
    }
    ctl({"clear-log", "/dev/sda"});
    int status = -1;
    json doc = service_json({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(only_identification(log("/dev/sda")));
    EXPECT_EQ(shown("/dev/sda", "locked"), "1");

    ctl({"power-cycle", "/dev/sda"});
    EXPECT_EQ(service({"security", "disable", "/dev/sda", "--password-file", password_, kGuard}).status, 0);
    EXPECT_EQ(shown("/dev/sda", "password"), "none");
    EXPECT_EQ(shown("/dev/sda", "locked"), "0");
}

TEST_F(ServiceEraseSecurity, WithoutTheGuardOrOnAFrozenDriveNothingIsSent) {
    for (const char* command : {"unlock", "disable"}) {
        hold_password(true);
        int status = -1;
        json doc = service_json({"security", command, "/dev/sda", "--password-file", password_}, &status);
        EXPECT_EQ(status, 5) << command;
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << command;

        ctl({"set", "/dev/sda", "frozen=1"});
        ctl({"clear-log", "/dev/sda"});
        doc = service_json({"security", command, "/dev/sda", "--password-file", password_, kGuard}, &status);
        EXPECT_EQ(status, 1) << command;
        EXPECT_NE(doc.value("error", "").find("frozen"), std::string::npos) << doc.dump();
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << command;
        EXPECT_EQ(shown("/dev/sda", "locked"), "1");
    }
}

// ERASE UNIT outlasting its time-out (no estimate: 50 s; the erase takes 300 s): told as a
// time-out, no DISABLE PASSWORD sent, none reported; the drive refuses the password's removal
// while it still erases, and has none once it has finished.
TEST_F(ServiceEraseSecurity, AnEraseThatOutlastsItsTimeOutIsToldAsSuch) {
    for (bool held : {false, true}) {
        const char* what = held ? "a drive that held a password" : "a drive without one";
        if (held) {
            hold_password(false);
        } else {
            ctl({"reset"});
        }
        ctl({"set", "/dev/sda", "erase-seconds=300"});
        int status = -1;
        json doc = service_json({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard}, &status);
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(doc["succeeded"], false);
        EXPECT_EQ(doc["timed_out"], true);
        EXPECT_EQ(doc["failed_command"], "SECURITY ERASE UNIT");
        EXPECT_EQ(doc["reason"], "no answer within 50 s");
        EXPECT_EQ(doc["password"], "kept");
        EXPECT_EQ(doc["next_command"], "morrowkeep-service security disable /dev/sda --password-file " + password_ +
                                           " --yes-i-know-what-i-am-doing");
        EXPECT_FALSE(sent("/dev/sda", "F6")) << what;
        EXPECT_NE(shown("/dev/sda", "password"), "none") << what;

        // Still erasing: the drive aborts the removal.
        ctl({"clear-log", "/dev/sda"});
        doc = service_json({"security", "disable", "/dev/sda", "--password-file", password_, kGuard}, &status);
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(doc["failed_command"], "SECURITY DISABLE PASSWORD") << what;
        EXPECT_EQ(doc["password"], "kept") << what;
        EXPECT_NE(shown("/dev/sda", "password"), "none") << what;

        // Finished: the erase took the password off itself.
        ctl({"set", "/dev/sda", "erase-busy-until=1"});
        ctl({"clear-log", "/dev/sda"});
        doc = service_json({"security", "disable", "/dev/sda", "--password-file", password_, kGuard}, &status);
        EXPECT_EQ(status, 0) << what << doc.dump();
        EXPECT_EQ(doc["sent"], false) << what;
        EXPECT_EQ(shown("/dev/sda", "password"), "none") << what;
    }
}

// A power cycle while the drive still erases interrupts the erase: the drive comes up locked, and
// `security disable` unlocks it and takes the password off.
TEST_F(ServiceEraseSecurity, APowerCycleDuringTheEraseLeavesALockedDriveThatDisableFrees) {
    ctl({"set", "/dev/sda", "erase-seconds=300"});
    EXPECT_EQ(service({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard}).status, 1);
    ctl({"power-cycle", "/dev/sda"});
    EXPECT_EQ(shown("/dev/sda", "locked"), "1");
    ProcessResult r = service({"security", "disable", "/dev/sda", "--password-file", password_, kGuard});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/dev/sda: password removed"), std::string::npos) << r.out;
    EXPECT_EQ(shown("/dev/sda", "password"), "none");
    EXPECT_EQ(shown("/dev/sda", "locked"), "0");
}

// Beside other drives, the new commands reach only their target: the bystanders' logs hold only
// identification.
TEST_F(ServiceEraseSecurity, BystandersReceiveOnlyIdentification) {
    const std::vector<std::vector<std::string>> commands = {
        {"erase", "secure", "/dev/sdb", "--password-file", password_, kGuard},
        {"security", "unlock", "/dev/sdb", "--password-file", password_, kGuard},
        {"security", "disable", "/dev/sdb", "--password-file", password_, kGuard},
    };
    for (const auto& args : commands) {
        ctl({"reset"});
        ctl({"add", "/dev/sdb", "sata"});
        ctl({"set", "/dev/sdb", "serial=TRV2026B00000002", std::string("password=") + kEraseMe});
        ctl({"power-cycle", "/dev/sdb"});
        ctl({"set", "/dev/sda", std::string("password=") + kEraseMe});
        ctl({"power-cycle", "/dev/sda"});
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, 0) << args[1] << doc.dump();
        EXPECT_EQ(shown("/dev/sdb", "locked"), "0") << args[1];
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << args[1] << ctl({"log", "/dev/sda"});
        EXPECT_TRUE(only_identification(log("/dev/nvme0"))) << args[1];
        EXPECT_EQ(shown("/dev/sda", "locked"), "1") << args[1];
        EXPECT_EQ(shown("/dev/sda", "writes"), "0") << args[1];
    }
}

// Each command of each new flow failed by the drive, refused by the kernel and timed out in
// turn: never a success; the time-out named as one.
TEST_F(ServiceEraseSecurity, AFaultAtAnyCommandIsNeverASuccess) {
    const std::vector<std::vector<std::string>> commands = {
        {"erase", "secure", "/dev/sda", "--password-file", password_, kGuard},
        {"security", "unlock", "/dev/sda", "--password-file", password_, kGuard},
        {"security", "disable", "/dev/sda", "--password-file", password_, kGuard},
    };
    for (const auto& args : commands) {
        hold_password(true);
        int status = -1;
        service_json(args, &status);
        ASSERT_EQ(status, 0) << args[1];
        std::vector<std::string> sent_lines = log("/dev/sda");
        for (size_t n = 2; n <= sent_lines.size(); ++n) {
            // The erase reads IDENTIFY once more for its estimate and does without it.
            if (sent_lines[n - 1].find(" E0 EC ") != std::string::npos) continue;
            for (const char* key : {"fail-at", "refuse-at"}) {
                std::string fault = args[1] + " " + key + "=" + std::to_string(n) + ": " + sent_lines[n - 1];
                hold_password(true);
                ctl({"set", "/dev/sda", std::string(key) + "=" + std::to_string(n)});
                json doc = service_json(args, &status);
                EXPECT_EQ(status, 1) << fault << doc.dump();
                EXPECT_EQ(doc.value("succeeded", true), false) << fault;
                EXPECT_NE(doc.value("error", "").find(doc.value("failed_command", "?")), std::string::npos)
                    << fault << doc.dump();
                EXPECT_NE(doc.value("password", ""), "removed") << fault;
            }
        }
    }
    struct Timeout {
        std::vector<std::string> args;
        const char* command;
        const char* name;
    } timeouts[] = {
        {commands[1], "security-unlock", "SECURITY UNLOCK"},
        {commands[2], "security-disable-password", "SECURITY DISABLE PASSWORD"},
        {commands[0], "security-erase-unit", "SECURITY ERASE UNIT"},
    };
    for (const Timeout& t : timeouts) {
        hold_password(t.args[1] != "disable");
        ctl({"set", "/dev/sda", std::string("timeout=") + t.command});
        int status = -1;
        json doc = service_json(t.args, &status);
        EXPECT_EQ(status, 1) << t.command;
        EXPECT_EQ(doc["timed_out"], true) << t.command;
        EXPECT_EQ(doc["failed_command"], t.name) << t.command;
        EXPECT_NE(shown("/dev/sda", "password"), "none") << t.command;
    }
}

}  // namespace

namespace {

// The drive gives no progress during ERASE UNIT: not on a terminal, a line a minute instead of a
// waiting message redrawn every second; an hour-long erase leaves at most 100 lines; --quiet none;
// with --json none in the document.
TEST_F(ServiceEraseSecurity, WaitingLinesAreFitForALog) {
    struct Case {
        const char* seconds;
        std::vector<std::string> extra;
        size_t at_least, at_most;
    } cases[] = {
        {"3600", {}, 59, 61},
        {"3000", {}, 49, 51},
        {"3600", {"--quiet"}, 0, 0},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        ctl({"set", "/dev/sda", std::string("erase-seconds=") + c.seconds, "erase-estimate=60"});
        std::vector<std::string> args = {"erase", "secure", "/dev/sda", "--password-file", password_, kGuard};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, 0) << r.err;
        size_t lines = 0;
        for (size_t at = r.out.find(" min elapsed\n"); at != std::string::npos;
             at = r.out.find(" min elapsed\n", at + 1))
            ++lines;
        EXPECT_GE(lines, c.at_least) << c.seconds << "\n" << r.out;
        EXPECT_LE(lines, c.at_most) << c.seconds;
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
        EXPECT_EQ(r.out.find("Please wait"), std::string::npos);
        EXPECT_LT(r.out.size(), 4000u);
        EXPECT_NE(r.out.find("security erase: done\n"), std::string::npos) << r.out;
    }
    ctl({"reset"});
    ctl({"set", "/dev/sda", "erase-seconds=600", "erase-estimate=60"});
    ProcessResult r = service({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard, "--json"});
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(r.out.find("elapsed\n"), std::string::npos);
    EXPECT_NE(r.err.find("security erase: 9 min elapsed\n"), std::string::npos) << r.err;
}

// The lines an erase secure says before the drive works (how to unfreeze it, whose password
// erases it, the estimate) come before the waiting lines drawn while it works, and those before
// the time it took and its outcome; a stop before the erase
// says nothing of one. The document holds the method only once the erase went out.
TEST_F(ServiceEraseSecurity, ItsLinesComeInTheOrderTheErasureTakes) {
    struct Case {
        const char* what;
        bool hold, locked, frozen, guard;
        int status;
        std::vector<std::string> in_order;  // on standard output, in this order
        const char* error;                  // on standard error; "" for none
    };
    const Case cases[] = {
        {"no password yet",
         false,
         false,
         false,
         true,
         0,
         {"Security erase of /dev/sda: ", " min elapsed\n", "Elapsed: ", "security erase: done\n"},
         ""},
        {"a password held",
         true,
         false,
         false,
         true,
         0,
         {"/dev/sda holds a password: it is erased with the user password given",
          "Security erase of /dev/sda: ", " min elapsed\n", "Elapsed: ", "security erase: done\n"},
         ""},
        {"locked",
         true,
         true,
         false,
         true,
         0,
         {"/dev/sda is locked with a password: it is erased with the user password given",
          "Security erase of /dev/sda: ", " min elapsed\n", "Elapsed: ", "security erase: done\n"},
         ""},
        {"frozen",
         false,
         false,
         true,
         true,
         1,
         {"/dev/sda is frozen: its security commands are refused until it is unfrozen.\n"},
         "is frozen; unfreeze it, or give --allow-overwrite"},
        {"no guard flag",
         false,
         false,
         false,
         false,
         5,
         {"This would: set an ATA user password and run SECURITY ERASE UNIT"},
         "without --yes-i-know-what-i-am-doing; nothing was sent"},
    };
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            if (c.hold)
                hold_password(c.locked);
            else
                ctl({"reset"});
            if (c.frozen) ctl({"set", "/dev/sda", "frozen=1"});
            std::vector<std::string> args = {"erase", "secure", "/dev/sda", "--password-file", password_};
            if (c.guard) args.push_back(kGuard);
            if (json) args.push_back("--json");
            ProcessResult r = service(args);
            EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
            if (*c.error) {
                EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << "\n" << r.err;
            } else if (!json) {  // in JSON mode the waiting lines go to standard error
                EXPECT_EQ(r.err, "") << c.what;
            }
            if (json) {
                nlohmann::json doc = nlohmann::json::parse(r.out);
                EXPECT_EQ(doc.contains("method"), c.status == 0) << c.what;
                EXPECT_EQ(doc.value("succeeded", false), c.status == 0) << c.what;
                EXPECT_EQ(doc.contains("would"), true) << c.what;
                continue;
            }
            size_t at = 0;
            for (const std::string& line : c.in_order) {
                size_t found = r.out.find(line, at);
                EXPECT_NE(found, std::string::npos) << c.what << ": no \"" << line << "\" after " << at << " in\n"
                                                    << r.out;
                if (found != std::string::npos) at = found + line.size();
            }
            if (c.status != 0) {
                EXPECT_EQ(r.out.find("Security erase of"), std::string::npos) << c.what;
            }
        }
    }
}

}  // namespace
