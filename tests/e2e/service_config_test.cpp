// SPDX-License-Identifier: Apache-2.0
// The configuration file as an attacker or a careless hand may leave it: owned by another user,
// numbers that would wrap, keys that only start like a real one, blanks around '=', a file too
// large for the settings reader or holding a byte 0xFF.
#include <unistd.h>

#include "firmware_image_fixture.h"
#include "service/exit_status.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

const std::string kUnlock = "[vendor]\nunlock-key=5A3C0F1E77\n";

class ServiceConfig : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        std::vector<uint8_t> image = fwtest::build_image(fwtest::ImageShape{});
        image_ = file("image.bin", std::string(image.begin(), image.end()));
    }
    // firmware update with `text` as its configuration.
    json update(const std::string& text, int* status, mode_t mode = 0600) {
        std::string config = file("service.conf", text, mode);
        return service_json({"firmware", "update", "/dev/sda", image_, "--config", config, kGuard}, status);
    }
    std::string image_;
};

TEST_F(ServiceConfig, AFileOfAnotherUserIsRefused) {
    std::string config = file("service.conf", full_config());
    ASSERT_EQ(chown(config.c_str(), 65534, 65534), 0);  // nobody's, closed to everyone else
    int status = -1;
    json doc = service_json({"firmware", "update", "/dev/sda", image_, "--config", config, kGuard}, &status);
    EXPECT_EQ(status, service_exit::kExitConfig);
    EXPECT_NE(doc.value("error", "").find("belongs to user 65534"), std::string::npos) << doc.dump();
    EXPECT_TRUE(log("/dev/sda").empty());
    // Given back to the caller, the same file is taken.
    ASSERT_EQ(chown(config.c_str(), geteuid(), getegid()), 0);
    service_json({"firmware", "update", "/dev/sda", image_, "--config", config, kGuard}, &status);
    EXPECT_EQ(status, service_exit::kExitOk);
}

TEST_F(ServiceConfig, NumbersAreRangeCheckedNotWrapped) {
    struct Case {
        const char* line;
        int status;
        const char* preformats;  // what the drive counts after the run
    } cases[] = {
        {"work-mode=4294967298", service_exit::kExitConfig, "0"},  // 2 once cut to 32 bits
        {"work-mode=-4294967294", service_exit::kExitConfig, "0"},
        {"work-mode=99999999999999999999999", service_exit::kExitConfig, "0"},
        {"work-mode=256", service_exit::kExitConfig, "0"},
        {"work-mode=-1", service_exit::kExitConfig, "0"},
        {"ave=65536", service_exit::kExitConfig, "0"},
        {"fcwdd=0x100", service_exit::kExitConfig, "0"},
        {"work-mode= 2x", service_exit::kExitConfig, "0"},
        {"work-mode=2", service_exit::kExitOk, "1"},
        {"work-mode=0x2", service_exit::kExitOk, "1"},
        {"ave=-5", service_exit::kExitOk, "0"},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        int status = -1;
        json doc = update(kUnlock + "[firmware]\nnew-firmware=SFP10A06\n" + c.line + "\n", &status);
        EXPECT_EQ(status, c.status) << c.line << " " << doc.value("error", "");
        if (c.status == service_exit::kExitConfig) {
            EXPECT_TRUE(log("/dev/sda").empty()) << c.line;
            std::string key(c.line, std::strchr(c.line, '=') - c.line);
            EXPECT_NE(doc.value("error", "").find(key), std::string::npos) << doc.dump();
        }
        EXPECT_EQ(shown("/dev/sda", "preformats"), c.preformats) << c.line;
    }
}

TEST_F(ServiceConfig, KeysMatchExactlyAndBlanksAroundThemDoNotCount) {
    struct Case {
        std::string text;
        int status;
        const char* preformats;
        const char* warned;  // "" for no warning
    } cases[] = {
        // A key that only starts like one is not it: work-mode stays 0, and the file's reader is told.
        {kUnlock + "[firmware]\nnew-firmware=SFP10A06\nw=2\n", service_exit::kExitOk, "0", "[firmware] w in"},
        {kUnlock + "[firmware]\nnew-firmware=SFP10A06\nwork=2\n", service_exit::kExitOk, "0", "[firmware] work in"},
        {kUnlock + "[firmware]\nnew-firmware=SFP10A06\nwork-mode-x=2\n", service_exit::kExitOk, "0", "work-mode-x"},
        {kUnlock + "[firm]\nnew-firmware=SFP10A06\n", service_exit::kExitConfig, "0", "[firm] new-firmware"},
        {"[vendor]\nunlock=5A3C0F1E77\n[firmware]\nnew-firmware=SFP10A06\n", service_exit::kExitConfig, "0",
         "[vendor] unlock in"},
        // Blanks around '=' and the key, as people write them.
        {"[vendor]\n  unlock-key = 5A3C0F1E77\n[firmware]\nnew-firmware =SFP10A06\nwork-mode\t= 2 \n",
         service_exit::kExitOk, "1", ""},
        {"[ vendor ]\nunlock-key=5A3C0F1E77\n[firmware]\r\nnew-firmware=SFP10A06\r\nwork-mode=2\r\n",
         service_exit::kExitOk, "1", ""},
        {kUnlock + "[firmware]\nnew-firmware=SFP10A06\n; work-mode=2\n# work-mode=2\n", service_exit::kExitOk, "0", ""},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        ProcessResult r = service(
            {"firmware", "update", "/dev/sda", image_, "--config", file("service.conf", c.text), kGuard});
        EXPECT_EQ(r.status, c.status) << c.text << r.err;
        EXPECT_EQ(shown("/dev/sda", "preformats"), c.preformats) << c.text;
        if (*c.warned)
            EXPECT_NE(r.err.find(c.warned), std::string::npos) << c.text << r.err;
        else
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.text << r.err;
    }
}

TEST_F(ServiceConfig, TheExampleFileIsReadWithoutAWord) {
    std::string example = read_file(MK_SOURCE_DIR "/packaging/examples/service.conf");
    ctl({"reset"});
    ProcessResult r = service(
        {"firmware", "download", "/dev/sda", image_, "--config", file("service.conf", example), kGuard});
    EXPECT_EQ(r.status, service_exit::kExitOk) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(ServiceConfig, AFileTheSettingsReaderCannotTakeIsNamedAsSuch) {
    std::string padding = "; " + std::string(16400, 'x') + "\n";
    struct Case {
        std::string text;
        const char* said;
    } cases[] = {
        {full_config() + padding, "the settings reader takes at most 16383"},
        {padding + full_config(), "the settings reader takes at most 16383"},
        {full_config() + "model-name=Tarvik \xff\n", "holds a byte 0xFF"},
        {"\xff" + full_config(), "holds a byte 0xFF (at offset 0)"},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        int status = -1;
        json doc = update(c.text, &status);
        EXPECT_EQ(status, service_exit::kExitConfig);
        std::string error = doc.value("error", "");
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(error.find("missing"), std::string::npos) << error;
        EXPECT_TRUE(log("/dev/sda").empty());
    }
    // 16383 bytes are taken.
    std::string text = full_config() + "[firmware]\nwork-mode=0\n";
    text += "; " + std::string(16383 - text.size() - 3, 'x') + "\n";
    ASSERT_EQ(text.size(), 16383u);
    int status = -1;
    update(text, &status);
    EXPECT_EQ(status, service_exit::kExitOk);
}

}  // namespace
