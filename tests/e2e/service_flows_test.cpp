// The commands that change a drive, guard given: main paths, a frozen drive, and a drive error or
// a kernel refusal injected at each command of each flow, which must never end as a success.
#include <sys/stat.h>
#include <unistd.h>

#include "firmware_image_fixture.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

const char kGuard[] = "--yes-i-know-what-i-am-doing";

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
    ctl({"reset"});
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
        ctl({"reset"});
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

        ctl({"reset"});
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
        ctl({"reset"});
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
        ctl({"reset"});
        int status = -1;
        json doc = service_json(f.args, &status);
        EXPECT_EQ(status, 0) << f.name << " " << doc.dump();
        EXPECT_EQ(doc["succeeded"], true) << f.name;
    }
    ctl({"reset"});
    service_json(flows()[2].args);
    EXPECT_NE(shown("/dev/sda", "microcode-segments"), "0");
    ctl({"reset"});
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
        ctl({"reset"});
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
                ctl({"reset"});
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

}  // namespace
