// The commands that change a drive, guard given: main paths, a frozen drive, and a drive error or
// a kernel refusal injected at each command of each flow, which must never end as a success.
#include <sys/stat.h>
#include <unistd.h>

#include "firmware_image_fixture.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

class ServiceFlows : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        std::vector<uint8_t> image = fwtest::build_image(fwtest::ImageShape{});
        image_ = file("image.bin", std::string(image.begin(), image.end()));
        config_ = file("service.conf", full_config());
        password_ = file("password", "erase-me\nsecond line\n");
    }

    struct Flow {
        const char* name;
        std::vector<std::string> args;
    };
    std::vector<Flow> flows() {
        return {
            {"erase secure", {"erase", "secure", "/dev/sda", "--password-file", password_, kGuard}},
            {"erase crypto-scramble", {"erase", "crypto-scramble", "/dev/sda", kGuard}},
            {"firmware download", {"firmware", "download", "/dev/sda", image_, "--config", config_, kGuard}},
            {"firmware update", {"firmware", "update", "/dev/sda", image_, "--config", config_, kGuard}},
            {"firmware reinit", {"firmware", "reinit", "/dev/sda", image_, "--config", config_, kGuard}},
        };
    }

    std::string image_, config_, password_;
};

TEST_F(ServiceFlows, SecureEraseSetsThePasswordFromTheFileAndErases) {
    // The drive estimates 6 minutes (word 89: 3 units of 2 minutes) and takes 5.
    ctl({"set", "/dev/sda", "erase-estimate=3", "erase-seconds=300"});
    int status = -1;
    json doc = service_json({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc["method"], "security-erase");
    EXPECT_EQ(doc["library_result"], 0);
    EXPECT_EQ(doc["erase_estimate_minutes"], 6);
    EXPECT_GE(doc["elapsed_seconds"].get<long long>(), 300);
    std::vector<std::string> sent = log("/dev/sda");
    std::string all;
    for (const std::string& l : sent) all += l + "\n";
    EXPECT_NE(all.find(" E0 F1 "), std::string::npos) << all;
    EXPECT_NE(all.find(" E0 F3 "), std::string::npos);
    EXPECT_NE(all.find(" E0 F4 "), std::string::npos);
    EXPECT_EQ(shown("/dev/sda", "password"), "none");  // cleared by the erase itself

    // The password is never printed.
    reset_machine();
    ctl({"set", "/dev/sda", "erase-estimate=1"});
    ProcessResult text = service({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ((text.out + text.err).find("erase-me"), std::string::npos);
    EXPECT_NE(text.out.find("the drive estimates 2 min"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Elapsed: "), std::string::npos);
}

// ERASE UNIT's time-out is twice the drive's estimate plus ten minutes; with no estimate, a bound
// from the capacity, at least 50 s (the simulated drive has 2048 sectors: 50 s). An erase that
// outlasts it is ended by the kernel and must be reported as a time-out: the drive may still be
// erasing and holds the password, so no DISABLE PASSWORD goes out and none is reported removed.
TEST_F(ServiceFlows, SecureEraseTimeOutComesFromTheDrivesEstimate) {
    struct Case {
        std::vector<std::string> keys;
        json minutes;          // erase_estimate_minutes
        const char* estimate;  // how the text report gives it
        const char* elapsed;   // the estimate on the Elapsed line
        bool succeeds;
        long long seconds;  // virtual seconds the erase took or the time-out that ended it
    } cases[] = {
        {{"erase-estimate=3", "erase-seconds=300"}, 6, "the drive estimates 6 min", "6 min", true, 300},
        {{"erase-estimate=1", "erase-seconds=839"}, 2, "the drive estimates 2 min", "2 min", true, 839},
        {{"erase-estimate=1", "erase-seconds=841"}, 2, "the drive estimates 2 min", "2 min", false, 840},
        {{"erase-seconds=50"}, nullptr, "the drive gives no estimate", "none", true, 50},
        {{"erase-seconds=300"}, nullptr, "the drive gives no estimate", "none", false, 50},
    };
    for (const Case& c : cases) {
        const std::string what = c.keys.back() + (c.keys.size() > 1 ? " " + c.keys.front() : "");
        std::vector<std::string> set = {"set", "/dev/sda"};
        set.insert(set.end(), c.keys.begin(), c.keys.end());
        reset_machine();
        ctl(set);
        int status = -1;
        json doc = service_json({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard}, &status);
        EXPECT_EQ(status, c.succeeds ? 0 : 1) << what;
        EXPECT_EQ(doc["succeeded"], c.succeeds) << what;
        EXPECT_EQ(doc["library_result"], c.succeeds ? 0 : 8) << what;
        EXPECT_EQ(doc["erase_estimate_minutes"], c.minutes) << what;
        EXPECT_GE(doc["elapsed_seconds"].get<long long>(), c.seconds) << what;
        EXPECT_LT(doc["elapsed_seconds"].get<long long>(), c.seconds + 5) << what;
        if (c.succeeds) {
            EXPECT_EQ(shown("/dev/sda", "password"), "none") << what << ": cleared by the erase";
        } else {
            EXPECT_NE(shown("/dev/sda", "password"), "none") << what << ": still held while the drive erases";
            EXPECT_EQ(doc["timed_out"], true) << what;
            EXPECT_EQ(doc["failed_command"], "SECURITY ERASE UNIT") << what;
            EXPECT_EQ(doc["password"], "kept") << what;
            for (const std::string& l : log("/dev/sda")) EXPECT_EQ(l.find(" E0 F6"), std::string::npos) << l;
        }

        reset_machine();
        ctl(set);
        ProcessResult text = service({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard});
        EXPECT_EQ(text.status, c.succeeds ? 0 : 1) << what;
        EXPECT_NE(text.out.find("Security erase of /dev/sda: " + std::string(c.estimate) + ".\n"), std::string::npos)
            << what << "\n"
            << text.out;
        EXPECT_NE(text.out.find("(estimate: " + std::string(c.elapsed) + ")\n"), std::string::npos) << what;
        if (!c.succeeds) {
            EXPECT_EQ(text.out.find("Security password removed"), std::string::npos) << what << "\n" << text.out;
            EXPECT_NE(text.out.find("the drive may still be erasing"), std::string::npos) << text.out;
            EXPECT_NE(text.out.find("morrowkeep-service security disable /dev/sda --password-file " + password_),
                      std::string::npos)
                << text.out;
            EXPECT_NE(text.err.find("security erase failed: SECURITY ERASE UNIT: no answer within"), std::string::npos)
                << text.err;
            EXPECT_EQ(text.out.find("security erase: done"), std::string::npos) << what;
        }
    }
}

TEST_F(ServiceFlows, WithoutAPasswordFileOrATerminalNothingIsErased) {
    if (access("/usr/bin/setsid", X_OK) != 0) GTEST_SKIP() << "no setsid to leave the terminal";
    // setsid: no controlling terminal, so there is nobody to ask.
    std::vector<std::string> argv = {"/usr/bin/setsid", "-w",  MK_SERVICE_SIM_BINARY, "erase", "secure",
                                     "/dev/sda",        kGuard};
    ProcessResult r = run_process(argv, env());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--password-file"), std::string::npos) << r.err;
    EXPECT_TRUE(only_identification(log("/dev/sda")));
}

TEST_F(ServiceFlows, AFrozenDriveIsNotOverwrittenUnlessAllowed) {
    ctl({"set", "/dev/sda", "frozen=1"});
    ProcessResult r = service({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("suspending and resuming"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("--allow-overwrite"), std::string::npos) << r.err;
    EXPECT_TRUE(only_identification(log("/dev/sda")));
    EXPECT_EQ(shown("/dev/sda", "writes"), "0");

    int status = -1;
    json doc = service_json({"erase", "secure", "/dev/sda", kGuard, "--allow-overwrite"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc["method"], "overwrite");
    EXPECT_EQ(doc["frozen"], true);
    EXPECT_NE(shown("/dev/sda", "writes"), "0");
    for (const std::string& l : log("/dev/sda")) EXPECT_EQ(l.find(" E0 F"), std::string::npos) << l;
}

TEST_F(ServiceFlows, OverwriteAndItsFailures) {
    struct Case {
        std::vector<std::string> keys;
        int status;
    } cases[] = {
        {{}, 0}, {{"write-fail-at=1"}, 1}, {{"write-fail-at=3"}, 1}, {{"refuse=blkgetsize"}, 1}, {{"refuse=fsync"}, 1},
    };
    for (const Case& c : cases) {
        reset_machine();
        std::vector<std::string> set = {"set", "/dev/sda"};
        set.insert(set.end(), c.keys.begin(), c.keys.end());
        if (!c.keys.empty()) ctl(set);
        int status = -1;
        json doc = service_json({"erase", "overwrite", "/dev/sda", kGuard}, &status);
        EXPECT_EQ(status, c.status) << (c.keys.empty() ? "" : c.keys[0]);
        EXPECT_EQ(doc["succeeded"], c.status == 0);
    }
}

TEST_F(ServiceFlows, MainPathsSucceed) {
    for (const Flow& f : flows()) {
        reset_machine();
        int status = -1;
        json doc = service_json(f.args, &status);
        EXPECT_EQ(status, 0) << f.name << " " << doc.dump();
        EXPECT_EQ(doc["succeeded"], true) << f.name;
    }
    reset_machine();
    service_json(flows()[2].args);
    EXPECT_NE(shown("/dev/sda", "microcode-segments"), "0");
    reset_machine();
    service_json(flows()[1].args);
    EXPECT_EQ(shown("/dev/sda", "crypto-scrambles"), "1");
}

// The drive's state without the counters and the injected faults: what a run left behind.
std::string outcome(const std::string& shown_text) {
    std::string kept;
    size_t at = 0;
    while (at < shown_text.size()) {
        size_t end = shown_text.find('\n', at);
        if (end == std::string::npos) end = shown_text.size();
        std::string line = shown_text.substr(at, end - at);
        if (line.rfind("commands=", 0) != 0 && line.rfind("fail-at=", 0) != 0 && line.rfind("refuse-at=", 0) != 0)
            kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

// The secure erase reads IDENTIFY DEVICE again for the drive's estimate; without it the erase goes
// on with a time-out bounded by the capacity.
bool identify_within_the_erase(const std::string& flow, long long n, const std::string& logged) {
    return flow == "erase secure" && n > 1 && logged.find(" E0 EC ") != std::string::npos;
}

// Every command of every flow, made to fail by the drive and refused by the kernel in turn. A
// flow may retry a command (the unlock, the identification while it looks for the drive after a
// jump) or do without it (the erase's estimate); then a success must leave the drive exactly as an
// undisturbed run does.
TEST_F(ServiceFlows, AFailureAtAnyCommandIsNeverReportedAsSuccess) {
    for (const Flow& f : flows()) {
        reset_machine();
        int status = -1;
        service_json(f.args, &status);
        ASSERT_EQ(status, 0) << f.name;
        long long commands = std::stoll(shown("/dev/sda", "commands"));
        std::string undisturbed = outcome(ctl({"show", "/dev/sda"}));
        std::vector<std::string> sent = log("/dev/sda");
        ASSERT_GT(commands, 1) << f.name;
        ASSERT_EQ(sent.size(), static_cast<size_t>(commands));
        int recovered = 0;
        for (long long n = 1; n <= commands; ++n) {
            for (const char* key : {"fail-at", "refuse-at"}) {
                std::string fault = std::string(f.name) + " " + key + "=" + std::to_string(n) + ": " + sent[n - 1];
                reset_machine();
                ctl({"set", "/dev/sda", std::string(key) + "=" + std::to_string(n)});
                json doc = service_json(f.args, &status);
                if (status == 0) {
                    EXPECT_EQ(doc["succeeded"], true) << fault;
                    if (std::string(f.name) != "firmware reinit") {
                        EXPECT_TRUE(identify_within_the_erase(f.name, n, sent[n - 1])) << fault;
                    }
                    ++recovered;
                    EXPECT_EQ(outcome(ctl({"show", "/dev/sda"})), undisturbed) << fault;
                    continue;
                }
                // The first command is the identification: the device is then not identified.
                EXPECT_EQ(status, n == 1 ? 3 : 1) << fault;
                EXPECT_NE(doc.value("succeeded", false), true) << fault;
                EXPECT_TRUE(doc.contains("error")) << fault;
            }
        }
        // Only the re-initialisation retries anything; the erase does without its one estimate read.
        if (std::string(f.name) == "erase secure") {
            EXPECT_EQ(recovered, 2) << f.name;
        } else if (std::string(f.name) != "firmware reinit") {
            EXPECT_EQ(recovered, 0) << f.name;
        }
    }
}

TEST_F(ServiceFlows, SettingsDecodeWritesTheDecodedFileForItsOwnerOnly) {
    std::string plain = "[IDTable]\nfwVer=SFP10A06\nModel=Tarvik SSD\n";
    std::string encoded;
    for (size_t i = 0; i < plain.size(); ++i) encoded += static_cast<char>(plain[i] + (i & 0xFF));
    std::string in = file("Setting.BIN", encoded);
    std::string out = files_.path() + "/decoded.ini";
    int status = -1;
    json doc = service_json({"settings", "decode", in, out}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc["bytes"], plain.size());
    EXPECT_EQ(read_file(out), plain);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The private working folder is gone.
    ProcessResult text = service({"settings", "decode", in, out});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.find("/tmp/morrowkeep-service."), std::string::npos);
}

// The re-initialisation finds its drive again after each restart: never another one. A drive in
// boot or burner code elsewhere is refused before anything is sent (the scan would take it); an
// ordinary one is passed over, also when it answers after the target.
// Named by a by-id link, the drive is found again by the node the link leads to.
TEST_F(ServiceFlows, ReinitNamedByIdFindsTheNodeItsNameLeadsTo) {
    ctl({"reset"});
    ctl({"add", "/dev/sdb", "sata"});
    ctl({"set", "/dev/sdb", "serial=TRVOTHER000000000007"});
    ctl({"link", "/dev/disk/by-id/ata-Tarvik_TRV2026", "../../sda"});
    int status = -1;
    json doc = service_json(
        {"firmware", "reinit", "/dev/disk/by-id/ata-Tarvik_TRV2026", image_, "--config", config_, kGuard}, &status);
    EXPECT_EQ(status, 0) << doc.dump();
    EXPECT_EQ(shown("/dev/sda", "jumps"), "3");
    EXPECT_FALSE(doc.contains("device_now")) << doc.dump();
    EXPECT_TRUE(only_identification(log("/dev/sdb")));
}

TEST_F(ServiceFlows, ReinitChangesOnlyTheDriveNamed) {
    struct Case {
        const char* what;
        std::string target;
        std::vector<std::string> other;  // add, then set keys
        int status;
        std::string now;  // where the target answers afterwards
    } cases[] = {
        {"another drive in boot code and in use before the target",
         "/dev/sdb",
         {"/dev/sda", "firmware=S9R10B01", "in-use=1"},
         4,
         "/dev/sdb"},
        {"another in burner code after the target", "/dev/sda", {"/dev/sdb", "firmware=S9B10B01"}, 4, "/dev/sda"},
        {"an ordinary drive after the target", "/dev/sda", {"/dev/sdb"}, 0, "/dev/sda"},
        {"the target comes back under a node after the other drive", "/dev/sda", {"/dev/sdb"}, 0, "/dev/sdd"},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        if (c.target != "/dev/sda") {
            ctl({"remove", "/dev/sda"});
            ctl({"add", c.target, "sata"});
        }
        if (c.now != c.target) ctl({"set", c.target, "reappear=" + c.now});
        ctl({"add", c.other[0], "sata"});
        std::vector<std::string> set = {"set", c.other[0], "serial=TRVOTHER000000000007"};
        set.insert(set.end(), c.other.begin() + 1, c.other.end());
        ctl(set);
        const std::string before = ctl({"show", c.other[0]});
        int status = -1;
        json doc = service_json({"firmware", "reinit", c.target, image_, "--config", config_, kGuard}, &status);
        EXPECT_EQ(status, c.status) << c.what << "\n" << doc.dump();
        EXPECT_TRUE(only_identification(log(c.other[0]))) << c.what;
        EXPECT_EQ(outcome(ctl({"show", c.other[0]})), outcome(before)) << c.what;
        if (c.status != 0) {
            EXPECT_EQ(doc["drives_in_the_way"], json::array({c.other[0]})) << c.what;
            EXPECT_NE(doc.value("error", "").find(c.other[0]), std::string::npos) << c.what;
            EXPECT_TRUE(only_identification(log(c.target))) << c.what;
            continue;
        }
        EXPECT_EQ(doc["succeeded"], true) << c.what;
        EXPECT_EQ(shown(c.now, "jumps"), "3") << c.what;
        if (c.now != c.target) {
            EXPECT_EQ(doc["device_now"], c.now) << c.what;
        }
    }
}

// An image the header check rejects stops every firmware flow before the device is even opened.
TEST_F(ServiceFlows, ARejectedImageSendsNothing) {
    std::string random;
    for (int i = 0; i < 100; ++i) random += static_cast<char>(i * 37 + 11);
    std::vector<uint8_t> good = fwtest::build_image(fwtest::ImageShape{});
    std::string bad_sum(good.begin(), good.end());
    bad_sum[600] = static_cast<char>(bad_sum[600] ^ 0xFF);
    const struct {
        const char* what;
        std::string bytes;
        const char* failed_check;
        const char* reason;
    } images[] = {
        {"100 random bytes", random, "image_too_short",
         "BINHeaderCheck: Image shorter than its 512-byte header (100 bytes) !!!"},
        {"a checksum off", bad_sum, "burner_code_checksum", "BINHeaderCheck: PRAM Code CHKSUM NOT matched"},
    };
    for (const auto& image : images) {
        std::string path = file("bad.bin", image.bytes);
        for (const char* which : {"download", "update", "reinit"}) {
            for (const char* firmware : {"SFP10A05", "S9R10B01"}) {
                const std::string what = std::string(which) + " of " + image.what + " on " + firmware;
                reset_machine();
                ctl({"set", "/dev/sda", std::string("firmware=") + firmware});
                int status = -1;
                json doc = service_json({"firmware", which, "/dev/sda", path, "--config", config_, kGuard}, &status);
                EXPECT_EQ(status, 6) << what << "\n" << doc.dump();
                EXPECT_NE(doc.value("succeeded", false), true) << what;
                EXPECT_NE(doc.value("error", "").find("header check failed"), std::string::npos) << what;
                EXPECT_EQ(doc.value("failed_check", ""), image.failed_check) << what;
                EXPECT_EQ(doc.value("reason", "").rfind(image.reason, 0), 0u) << what << "\n" << doc.dump();
                EXPECT_NE(doc.value("error", "").find(doc.value("reason", "-")), std::string::npos) << what;
                EXPECT_TRUE(log("/dev/sda").empty()) << what;
                EXPECT_EQ(shown("/dev/sda", "firmware"), firmware) << what;
            }
        }
    }
}

// The re-initialisation looks for its drive at /dev/sda to /dev/sdy only: a drive named by any
// other node would be lost after its first restart, so nothing is sent to it.
TEST_F(ServiceFlows, ReinitTakesOnlyANodeItsScanFinds) {
    for (const char* path : {"/dev/sdz", "/dev/sdaa", "/dev/hda", "/dev/sda1"}) {
        reset_machine();
        ctl({"add", path, "sata"});
        ctl({"set", path, "serial=TRVELSEWHERE00000001"});
        int status = -1;
        json doc = service_json({"firmware", "reinit", path, image_, "--config", config_, kGuard}, &status);
        EXPECT_EQ(status, 2) << path;
        EXPECT_NE(doc.value("error", "").find("/dev/sda to /dev/sdy"), std::string::npos) << path;
        EXPECT_TRUE(log(path).empty()) << path;
        EXPECT_TRUE(log("/dev/sda").empty()) << path;
    }
}

}  // namespace
