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

// Holds the vendor section with the unlock key. Cases that write their own firmware section start
// with it, so the line under test is the only thing that changes between them.
const std::string kUnlock = "[vendor]\nunlock-key=5A3C0F1E77\n";

// Each test gets one firmware image, built in SetUp. update() writes the configuration text to a
// file and runs a guarded firmware update on /dev/sda with that file, then returns the parsed JSON
// and the exit status.
class ServiceConfig : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        // The image is built from a default ImageShape. It plays no part in these tests; only the
        // configuration text varies.
        std::vector<uint8_t> image = fwtest::build_image(fwtest::ImageShape{});
        image_ = file("image.bin", std::string(image.begin(), image.end()));
    }
    // firmware update with `text` as its configuration.
    json update(const std::string& text, int* status, mode_t mode = 0600) {
        // Each call passes the same name, service.conf, so the cases of one loop all use the same
        // path.
        std::string config = file("service.conf", text, mode);
        return service_json({"firmware", "update", "/dev/sda", image_, "--config", config, kGuard}, status);
    }
    std::string image_;
};

// The same file is refused while another user owns it and taken once it is given back. This shows
// that ownership alone decided the refusal.
TEST_F(ServiceConfig, AFileOfAnotherUserIsRefused) {
    std::string config = file("service.conf", full_config());
    // Giving a file to another user needs privilege. If the run lacks it, the ASSERT ends the test
    // here.
    ASSERT_EQ(chown(config.c_str(), 65534, 65534), 0);  // nobody's, closed to everyone else
    int status = -1;
    json doc = service_json({"firmware", "update", "/dev/sda", image_, "--config", config, kGuard}, &status);
    EXPECT_EQ(status, service_exit::kExitConfig);
    EXPECT_NE(doc.value("error", "").find("belongs to user 65534"), std::string::npos) << doc.dump();
    // An empty log means the refusal came before anything reached the drive.
    EXPECT_TRUE(log("/dev/sda").empty());
    // Given back to the caller, the same file is taken.
    ASSERT_EQ(chown(config.c_str(), geteuid(), getegid()), 0);
    service_json({"firmware", "update", "/dev/sda", image_, "--config", config, kGuard}, &status);
    EXPECT_EQ(status, service_exit::kExitOk);
}

// Each case adds one numeric line under [firmware]. Besides the 32-bit case, -4294967294 is
// -(2^32)+2 and also leaves 2 once cut to 32 bits. 256 and 0x100 equal 2^8, and 65536 equals 2^16.
// All of these are refused with the key named. ave=-5 is accepted, and preformats stays 0.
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
        // Resetting before each case makes the preformat count and the log checked below belong to
        // this case alone.
        ctl({"reset"});
        int status = -1;
        json doc = update(kUnlock + "[firmware]\nnew-firmware=SFP10A06\n" + c.line + "\n", &status);
        EXPECT_EQ(status, c.status) << c.line << " " << doc.value("error", "");
        if (c.status == service_exit::kExitConfig) {
            EXPECT_TRUE(log("/dev/sda").empty()) << c.line;
            // The key is the text before '=', so "ave=65536" gives "ave". Every case holds an '=',
            // so strchr never returns null here.
            std::string key(c.line, std::strchr(c.line, '=') - c.line);
            EXPECT_NE(doc.value("error", "").find(key), std::string::npos) << doc.dump();
        }
        // The count is checked on every case. It reaches "1" only when work-mode is 2, written in
        // decimal or hex, and the run is accepted.
        EXPECT_EQ(shown("/dev/sda", "preformats"), c.preformats) << c.line;
    }
}

// An unknown key in a known section is accepted with a warning that names it. A known key in an
// unknown section, or a misspelt unlock-key, leaves a required setting unfound and ends with a
// config error.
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
        // service() is called directly rather than update(), so that the warnings on standard
        // error can be checked.
        ProcessResult r = service(
            {"firmware", "update", "/dev/sda", image_, "--config", file("service.conf", c.text), kGuard});
        EXPECT_EQ(r.status, c.status) << c.text << r.err;
        EXPECT_EQ(shown("/dev/sda", "preformats"), c.preformats) << c.text;
        // A non-empty warned must appear on standard error. An empty one means the word "warning"
        // must not appear there at all.
        if (*c.warned)
            EXPECT_NE(r.err.find(c.warned), std::string::npos) << c.text << r.err;
        else
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.text << r.err;
    }
}

// The example file shipped with the packaging must go through a guarded firmware download with
// status OK and no warning.
TEST_F(ServiceConfig, TheExampleFileIsReadWithoutAWord) {
    // MK_SOURCE_DIR is joined to the relative path by string-literal concatenation.
    std::string example = read_file(MK_SOURCE_DIR "/packaging/examples/service.conf");
    ctl({"reset"});
    ProcessResult r = service(
        {"firmware", "download", "/dev/sda", image_, "--config", file("service.conf", example), kGuard});
    EXPECT_EQ(r.status, service_exit::kExitOk) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(ServiceConfig, AFileTheSettingsReaderCannotTakeIsNamedAsSuch) {
    // The padding line is 2 + 16400 + 1 = 16403 bytes. That alone is past the 16383-byte limit, so
    // the file is too large whether the padding comes first or last.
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
        // The error must give the real reason. It must not report the file as missing a setting
        // that the reader never got to see.
        EXPECT_EQ(error.find("missing"), std::string::npos) << error;
        EXPECT_TRUE(log("/dev/sda").empty());
    }
    // 16383 bytes are taken.
    std::string text = full_config() + "[firmware]\nwork-mode=0\n";
    // The comment line is "; ", then the x's, then "\n", which is 3 bytes plus the x's. The total
    // is size + 3 + (16383 - size - 3) = 16383. This requires the text before it to be under 16380
    // bytes.
    text += "; " + std::string(16383 - text.size() - 3, 'x') + "\n";
    ASSERT_EQ(text.size(), 16383u);
    int status = -1;
    update(text, &status);
    EXPECT_EQ(status, service_exit::kExitOk);
}

}  // namespace

// Two values for one key, or a value holding a control byte (which would end up in the drive's
// identity or info block): refused, naming the line, before anything is sent.
TEST_F(ServiceConfig, ARepeatedKeyOrAControlByteIsRefusedWithItsLine) {
    struct Case {
        const char* what;
        std::string text;
        int status;
        const char* says;
    };
    const std::string firmware_section = "[firmware]\nnew-firmware=SFP10A06\nserial=TRV2026A00009999\n";
    // The DEL case splits its literal after \x7f. Otherwise the hex escape would take in the
    // following "1" as part of the same byte. A key repeated in another section counts as no
    // repeat and is accepted.
    const Case cases[] = {
        {"a key given twice", kUnlock + firmware_section + "serial=TRV2026A00000001\n", service_exit::kExitConfig,
         "setting [firmware] serial in "},
        {"a key given twice, blanks around it", kUnlock + "unlock-key = 5A3C0F1E77\n" + firmware_section,
         service_exit::kExitConfig, "(line 3) is given again (first on line 2)"},
        {"model-name holding an escape", kUnlock + firmware_section + "model-name=Tarvik \x1b[2J SSD\n",
         service_exit::kExitConfig, "(line 6) holds the control byte 0x1b"},
        {"model-name holding a tab", kUnlock + firmware_section + "model-name=Tarvik\tSSD\n", service_exit::kExitConfig,
         "holds the control byte 0x09"},
        {"serial holding DEL",
         kUnlock + "[firmware]\nnew-firmware=SFP10A06\nserial=TRV\x7f"
                   "1\n",
         service_exit::kExitConfig, "holds the control byte 0x7f"},
        {"the same key in two sections", kUnlock + firmware_section + "[other]\nserial=x\n", service_exit::kExitOk,
         nullptr},
        {"carriage returns at the lines' ends",
         "[vendor]\r\nunlock-key=5A3C0F1E77\r\n[firmware]\r\n"
         "new-firmware=SFP10A06\r\nserial=TRV2026A00009999\r\n",
         service_exit::kExitOk, nullptr},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh machine, so the empty-log check below covers this case
        // alone.
        reset_machine();
        int status = -1;
        json doc = update(c.text, &status);
        EXPECT_EQ(status, c.status) << c.what << doc.dump();
        // Only refused cases carry a message. Accepted cases are checked by status alone.
        if (c.says) {
            EXPECT_NE(doc.value("error", "").find(c.says), std::string::npos) << c.what << doc.dump();
            EXPECT_TRUE(log("/dev/sda").empty()) << c.what;
        }
    }
}

// The drive table is read by every status run of the timer: a fifo would hang it and a table others
// may write would let them name what the reports show. Held to the configuration's checks.
TEST_F(ServiceConfig, TheDriveTableIsHeldToTheConfigurationsChecks) {
    // The four tables are a fifo, a directory, a file open to writing by all (0666), and a plain
    // 0644 file. Only the last passes the checks.
    const std::string fifo = files_.path() + "/fifo_table.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string shared = file("shared_table.txt", "attribute 200 Site_Counter\n", 0666);
    const std::string folder = files_.path() + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string good = file("table.txt", "attribute 200 Site_Counter\n", 0644);
    struct Case {
        std::string table;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {fifo, service_exit::kExitConfig, "is not a regular file"},
        {folder, service_exit::kExitConfig, "is not a regular file"},
        {shared, service_exit::kExitConfig, "can be written by others (mode 666)"},
        {good, service_exit::kExitOk, nullptr},
    };
    for (const Case& c : cases) {
        // Both commands that read the table are run against every table.
        for (const char* command : {"health", "status"}) {
            // Clearing the log before each run ties the empty-log check to this command alone.
            ctl({"clear-log", "/dev/sda"});
            // A run that hangs on the fifo is ended by timeout (124) rather than the test.
            std::vector<std::string> argv = {"/usr/bin/timeout",
                                             "20",
                                             MK_SERVICE_SIM_BINARY,
                                             command,
                                             "/dev/sda",
                                             "--drive-table",
                                             c.table,
                                             "--json"};
            // A run that hangs on the fifo ends with timeout's 124. That differs from the expected
            // status, so the case fails instead of blocking.
            ProcessResult r = run_process(argv, env());
            // The run is recorded with the service's own arguments, without the timeout wrapper.
            record_json_document({command, "/dev/sda", "--drive-table", c.table, "--json"}, r.out);
            EXPECT_EQ(r.status, c.status) << command << " " << c.table << r.err;
            // With exceptions off, output that is not JSON gives a discarded value instead of
            // throwing. The ASSERT stops the case before any member is read.
            json doc = json::parse(r.out, nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << command << " " << c.table << r.out;
            if (c.says) {
                // The error must name the table's path and then the reason, for example "drive
                // table <dir>/folder is not a regular file".
                EXPECT_NE(doc.value("error", "").find("drive table " + c.table + " " + c.says), std::string::npos)
                    << doc.dump();
                EXPECT_TRUE(log("/dev/sda").empty()) << command << " " << c.table;
            }
        }
    }
}
