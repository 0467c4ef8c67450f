// The commands that change a drive, guard given: main paths, a frozen drive, and a drive error or
// a kernel refusal injected at each command of each flow, which must never end as a success.
#include <sys/stat.h>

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
    ctl({"set", "/dev/sda", "erase-seconds=300"});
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
    ProcessResult text = service({"erase", "secure", "/dev/sda", "--password-file", password_, kGuard});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ((text.out + text.err).find("erase-me"), std::string::npos);
    EXPECT_NE(text.out.find("the drive estimates 2 min"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Elapsed: "), std::string::npos);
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
        {{}, 0},
        {{"write-fail-at=1"}, 1},
        {{"write-fail-at=3"}, 1},
        {{"refuse=blkgetsize"}, 1},
        {{"refuse=fsync"}, 1},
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

// Commands whose outcome the re-initialisation does not test, by its own definition: the
// pre-format info write (vendor data-out, FEATURES 08h) and the system-information read (13h).
bool untested_by_reinit(const std::string& logged) {
    return logged.find(" 0A 06 08 01 00 00 02 A0 31 ") != std::string::npos ||
           logged.find(" 08 0A 13 01 00 00 00 A0 21 ") != std::string::npos;
}

// Every command of every flow, made to fail by the drive and refused by the kernel in turn. A
// flow may retry a command (the unlock, the identification while it looks for the drive after a
// jump); then a success must leave the drive exactly as an undisturbed run does.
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
                    if (std::string(f.name) == "firmware reinit" && untested_by_reinit(sent[n - 1])) continue;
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
        // Only the re-initialisation retries anything.
        if (std::string(f.name) != "firmware reinit") {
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
