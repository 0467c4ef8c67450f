// The safety of the commands that change a drive: the guard flag, a device in use, settings and
// their file, files that are not regular, the device kind. In every refusal the drive received
// nothing beyond identification.
#include <unistd.h>

#include "firmware_image_fixture.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

std::string image_bytes() {
    std::vector<uint8_t> image = fwtest::build_image(fwtest::ImageShape{});
    return std::string(image.begin(), image.end());
}

class ServiceGuards : public ServiceSim {
protected:
    // The base SetUp runs before file() is called, so whatever the base fixture prepares is in
    // place before these three files are written.
    void SetUp() override {
        ServiceSim::SetUp();
        image_ = file("FW.BIN", image_bytes());
        config_ = file("service.conf", full_config());
        // The password ends in a newline, as the empty-password case below does, where the file
        // holds only "\n".
        password_ = file("password", "erase-me\n");
    }

    // Every command that changes the drive, with what it needs besides the guard.
    std::vector<std::vector<std::string>> changing_commands(const std::string& device) {
        // Each command is complete except for the guard flag, which the tests append or leave out.
        // The device is a parameter, so the same six commands can be aimed at /dev/sda, at another
        // maker's drive or at /dev/nvme0.
        return {
            {"erase", "secure", device, "--password-file", password_},
            {"erase", "overwrite", device},
            {"erase", "crypto-scramble", device},
            {"firmware", "download", device, image_, "--config", config_},
            {"firmware", "update", device, image_, "--config", config_},
            {"firmware", "reinit", device, image_, "--config", config_},
        };
    }

    // These are the paths file() returned in SetUp. They are shared by changing_commands and by
    // the case tables below.
    std::string image_, config_, password_;
};

// Puts a space after every argument, so {"erase", "overwrite"} gives "erase overwrite ". It is
// used only as text in failure messages.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

// Each command runs twice, once for JSON and once as a text report. A reset comes before each run,
// so each log check sees that run alone.
TEST_F(ServiceGuards, WithoutTheGuardFlagNothingBeyondIdentificationIsSent) {
    for (const auto& args : changing_commands("/dev/sda")) {
        ctl({"reset"});
        int status = -1;
        json doc = service_json(args, &status);
        // A missing guard gives status 5, not an argument error: the JSON still carries the
        // device's serial and a "would" entry describing the change.
        EXPECT_EQ(status, 5) << joined(args);
        EXPECT_TRUE(doc.contains("would")) << joined(args);
        EXPECT_EQ(doc["device"]["serial"], "TRV2026A00001234");
        std::vector<std::string> sent = log("/dev/sda");
        // The log is not empty because the drive was identified to report its serial. That is why
        // the check is only_identification and not emptiness.
        EXPECT_FALSE(sent.empty());
        // The last command sent is printed on failure, so the one that went beyond identification
        // can be read from the message.
        EXPECT_TRUE(only_identification(sent)) << joined(args) << sent.back();

        ctl({"reset"});
        ProcessResult text = service(args);
        EXPECT_EQ(text.status, 5);
        EXPECT_NE(text.out.find("Serial:    TRV2026A00001234"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("This would: "), std::string::npos) << text.out;
        // The refusal's stderr names the guard flag, so the user learns which flag was missing.
        EXPECT_NE(text.err.find("--yes-i-know-what-i-am-doing"), std::string::npos) << text.err;
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << joined(args);
        // "none" means the run left no password set on the simulated drive.
        EXPECT_EQ(shown("/dev/sda", "password"), "none");
    }
}

TEST_F(ServiceGuards, TheGuardFlagTakesNoValue) {
    // A script's "--yes-i-know-what-i-am-doing=$CONFIRM" with CONFIRM empty must not erase; no
    // value is a way to give or withhold it.
    for (const char* value : {"", "1", "true", "yes", "false", "0", "no", "off"}) {
        // Eight values times six commands gives 48 runs. Each one is expected to fail the same
        // way, whether the value reads as yes, no or nothing.
        for (auto args : changing_commands("/dev/sda")) {
            ctl({"reset"});
            args.push_back(std::string("--yes-i-know-what-i-am-doing=") + value);
            int status = -1;
            json doc = service_json(args, &status);
            // Status 2 with "takes no value" means the flag was rejected while the arguments were
            // parsed.
            EXPECT_EQ(status, 2) << joined(args);
            EXPECT_NE(doc.value("error", "").find("takes no value"), std::string::npos) << joined(args);
            ProcessResult text = service(args);
            EXPECT_EQ(text.status, 2) << joined(args);
            // Unlike the missing-guard case, the log is empty here, so an argument error stops the
            // command before the drive is even identified.
            EXPECT_TRUE(log("/dev/sda").empty()) << joined(args);
            EXPECT_EQ(shown("/dev/sda", "password"), "none");
            EXPECT_EQ(shown("/dev/sda", "writes"), "0");
        }
    }
}

// A Tarvik drive and another maker's, each in use beside the other maker's drives.
TEST_F(ServiceGuards, ADeviceInUseIsRefusedBeforeAnyCommand) {
    // Each call rebuilds the same machine: a reset, two more drives from another maker, and one
    // device marked in use. Only the drive named by in_use carries the mark.
    auto machine = [&](const std::string& in_use) {
        ctl({"reset"});
        add_other_makers_drive("/dev/sdd", "GEN0000000000SDD");
        add_other_makers_drive("/dev/nvme2", "GENNVME00000NV2");
        ctl({"set", in_use, "in-use=1"});
    };
    // /dev/sda comes from the base fixture. /dev/sdd is the other maker's drive that machine()
    // adds.
    for (const char* target : {"/dev/sda", "/dev/sdd"}) {
        for (auto args : changing_commands(target)) {
            machine(target);
            args.push_back("--yes-i-know-what-i-am-doing");
            int status = -1;
            json doc = service_json(args, &status);
            EXPECT_EQ(status, 4) << joined(args);
            EXPECT_NE(doc.value("error", "").find("in use"), std::string::npos);
            // All three logs are empty, so the in-use check comes before any command to any drive,
            // identification included.
            for (const char* drive : {"/dev/sda", "/dev/sdd", "/dev/nvme2"})
                EXPECT_TRUE(log(drive).empty()) << joined(args) << ": " << drive;
        }
        // Reports read a drive in use, as they read a mounted one.
        for (const char* report : {"identify", "status", "smart"}) {
            // These reports run in the state the last machine() call left, where the target is
            // still marked in use. Each is still expected to exit 0.
            ProcessResult r = service({report, target});
            EXPECT_EQ(r.status, 0) << report << " " << target << r.err;
        }
    }
    // Another maker's NVMe drive with its namespace mounted: the NVMe erasures stop as well.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"erase", "secure", "/dev/nvme2"}, {"erase", "sanitize", "/dev/nvme2", "--action", "block"}}) {
        // machine("/dev/sdd") is followed by a reset of its in-use mark. That leaves the mounted
        // namespace on /dev/nvme2 as the only thing in use.
        machine("/dev/sdd");
        ctl({"set", "/dev/sdd", "in-use=0"});
        ctl({"set", "/dev/nvme2", "namespaces=2048", "sanicap=7", "namespace-use=mounted"});
        args.push_back("--yes-i-know-what-i-am-doing");
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, 4) << joined(args) << doc.dump();
        // The error names the namespace's block device, /dev/nvme2n1, rather than the controller
        // named on the command line.
        EXPECT_NE(doc.value("error", "").find("/dev/nvme2n1 is mounted"), std::string::npos) << doc.dump();
        // Here identification does reach /dev/nvme2, unlike the whole-device case above, because
        // the namespace use is found only after the drive is read. The other two drives get
        // nothing.
        EXPECT_TRUE(only_identification(log("/dev/nvme2"))) << joined(args);
        for (const char* drive : {"/dev/sda", "/dev/sdd"}) EXPECT_TRUE(log(drive).empty()) << joined(args);
    }
    // The mounted namespace does not stop a status report.
    EXPECT_EQ(service({"status", "/dev/nvme2"}).status, 0);
}

TEST_F(ServiceGuards, NvmeDrivesTakeNoChangingCommand) {
    // Even with the guard flag, every changing command on /dev/nvme0 is expected to give status 2
    // and an empty log.
    for (auto args : changing_commands("/dev/nvme0")) {
        ctl({"reset"});
        args.push_back("--yes-i-know-what-i-am-doing");
        int status = -1;
        service_json(args, &status);
        EXPECT_EQ(status, 2) << joined(args);
        EXPECT_TRUE(log("/dev/nvme0").empty()) << joined(args);
    }
}

TEST_F(ServiceGuards, MissingSettingsStopBeforeTheDeviceIsOpened) {
    struct Case {
        const char* command;
        const char* dropped;  // a line of full_config() left out
    } cases[] = {
        {"update", "unlock-key="},          {"update", "new-firmware="},        {"reinit", "unlock-key="},
        {"reinit", "boot-request-word-1="}, {"reinit", "boot-request-word-2="}, {"reinit", "serial="},
        {"reinit", "new-firmware="},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        // Builds kept from every line of full_config() that does not start with the dropped
        // prefix. For example, dropping "serial=" removes each line beginning "serial=", in
        // whatever section it sits.
        std::string text = full_config(), kept;
        size_t at = 0;
        while (at < text.size()) {
            // end points one past the newline, so line keeps its "\n" and the copied text keeps
            // its line breaks.
            size_t end = text.find('\n', at) + 1;
            std::string line = text.substr(at, end - at);
            if (line.compare(0, std::strlen(c.dropped), c.dropped) != 0) kept += line;
            at = end;
        }
        std::string config = file("partial.conf", kept);
        int status = -1;
        json doc = service_json(
            {"firmware", c.command, "/dev/sda", image_, "--config", config, "--yes-i-know-what-i-am-doing"}, &status);
        EXPECT_EQ(status, 7) << c.command << " without " << c.dropped;
        // Drops the trailing '=', so "unlock-key=" becomes "unlock-key", the name the error is
        // expected to contain.
        std::string key(c.dropped, std::strlen(c.dropped) - 1);
        EXPECT_NE(doc.value("error", "").find(key), std::string::npos) << doc.dump();
        // The log is empty: missing settings are found before the device is opened, even with the
        // guard given.
        EXPECT_TRUE(log("/dev/sda").empty());
    }
}

// Each text is a whole configuration and named is the setting its error must name. The first two
// change only unlock-key, once in length and once with non-hex characters. The third keeps the
// longer key and changes only new-firmware, and the fourth adds a work-mode word. Each error is
// therefore tied to one setting.
TEST_F(ServiceGuards, SettingsThatAreNotWhatTheyShouldBe) {
    struct Case {
        const char* text;
        const char* named;
    } cases[] = {
        {"[vendor]\nunlock-key=5A3C0F1E\n[firmware]\nnew-firmware=X\n", "unlock-key"},
        {"[vendor]\nunlock-key=5A3C0F1EZZ\n[firmware]\nnew-firmware=X\n", "unlock-key"},
        {"[vendor]\nunlock-key=5A3C0F1E77\n[firmware]\nnew-firmware=SFP10A0607\n", "new-firmware"},
        {"[vendor]\nunlock-key=5A3C0F1E77\n[firmware]\nnew-firmware=X\nwork-mode=two\n", "work-mode"},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        std::string config = file("bad.conf", c.text);
        int status = -1;
        json doc = service_json(
            {"firmware", "update", "/dev/sda", image_, "--config", config, "--yes-i-know-what-i-am-doing"}, &status);
        EXPECT_EQ(status, 7) << c.text;
        EXPECT_NE(doc.value("error", "").find(c.named), std::string::npos) << doc.dump();
        EXPECT_TRUE(log("/dev/sda").empty());
    }
}

// Owner-only 0600 passes silently. Group- or world-readable 0640 and 0644 pass with a warning. Any
// write bit for group or others (0620, 0602, 0666) gives status 7. 0666 is also readable by
// others, yet warned is false there, so only the written-by-others message is expected.
TEST_F(ServiceGuards, ConfigurationPermissions) {
    struct Case {
        mode_t mode;
        int status;
        bool warned;
    } cases[] = {{0600, 0, false}, {0640, 0, true},  {0644, 0, true},
                 {0620, 7, false}, {0602, 7, false}, {0666, 7, false}};
    for (const Case& c : cases) {
        ctl({"reset"});
        std::string config = file("perm.conf", full_config(), c.mode);
        ProcessResult r = service(
            {"firmware", "download", "/dev/sda", image_, "--config", config, "--yes-i-know-what-i-am-doing"});
        // std::oct prints the mode in octal, as it is written in the table.
        EXPECT_EQ(r.status, c.status) << std::oct << c.mode << r.err;
        EXPECT_EQ(r.err.find("can be read by others") != std::string::npos, c.warned) << std::oct << c.mode << r.err;
        // For a refused file, the refusal is checked in stderr and the drive log must stay empty.
        if (c.status == 7) {
            EXPECT_NE(r.err.find("can be written by others"), std::string::npos);
            EXPECT_TRUE(log("/dev/sda").empty());
        }
    }
    // A configuration named on the command line must exist.
    ProcessResult r = service({"firmware", "download", "/dev/sda", image_, "--config", files_.path() + "/none.conf",
                               "--yes-i-know-what-i-am-doing"});
    // A missing configuration gives the same status 7 as an unsafe one.
    EXPECT_EQ(r.status, 7);
}

TEST_F(ServiceGuards, FilesThatAreNotRegularFilesAreRejected) {
    std::string link = files_.path() + "/link.bin";
    // ASSERT stops the test if the link or the fifo cannot be made, since every case below depends
    // on them.
    ASSERT_EQ(symlink(image_.c_str(), link.c_str()), 0);
    std::string fifo = files_.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string empty_password = file("empty", "\n");
    // This password is 33 characters of 'x' plus a newline. The empty one next to it holds only a
    // newline.
    std::string long_password = file("long", std::string(33, 'x') + "\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"firmware", "download", "/dev/sda", link, "--config", config_}, 6},
        {{"firmware", "update", "/dev/sda", fifo, "--config", config_}, 6},
        {{"firmware", "reinit", "/dev/sda", files_.path(), "--config", config_}, 6},
        {{"firmware", "download", "/dev/sda", files_.path() + "/missing", "--config", config_}, 6},
        {{"erase", "secure", "/dev/sda", "--password-file", link}, 6},
        {{"erase", "secure", "/dev/sda", "--password-file", empty_password}, 6},
        {{"erase", "secure", "/dev/sda", "--password-file", long_password}, 6},
        {{"firmware", "check", link}, 6},
        {{"settings", "decode", fifo, files_.path() + "/out"}, 6},
    };
    // c is a copy, so pushing and popping arguments leaves the table unchanged.
    for (auto c : cases) {
        ctl({"reset"});
        c.args.push_back("--yes-i-know-what-i-am-doing");
        // c.args[1] == "check" catches "firmware check", and c.args[0] == "settings" catches
        // "settings decode". Both get the flag removed again.
        if (c.args[1] == "check" || c.args[0] == "settings") c.args.pop_back();  // they change no drive
        int status = -1;
        service_json(c.args, &status);
        EXPECT_EQ(status, c.status) << joined(c.args);
        // Every case expects status 6 and no password set, so the file is refused before anything
        // is changed on /dev/sda.
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << joined(c.args);
        EXPECT_EQ(shown("/dev/sda", "password"), "none");
    }
}

}  // namespace
