// Re-initialising a drive on the simulated controller: from normal code and from boot code with
// real images, what the drive holds afterwards, the whole transcript, and the refusals.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <morrowkeep/device/device_path.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/info_block.h>
#include <morrowkeep/firmware/reinit.h>
#include <morrowkeep/firmware/settings.h>
#include "firmware_image_fixture.h"
#include "firmware_sim_fixture.h"
#include "sim/model/machine.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

using Bytes = std::vector<uint8_t>;
using fwtest::ImageShape;

// This defaults to /dev/sda and returns nullptr when no node has that path, as the test of a drive
// coming back elsewhere expects.
sim::Drive* drive(const std::string& path = "/dev/sda") { return sim::machine().find(path); }

// A missing blob gives an empty vector. The drive itself must exist, since its pointer is used
// unchecked.
Bytes blob(const std::string& path, const char* name) {
    const Bytes* b = drive(path)->find_blob(name);
    return b ? *b : Bytes();
}

// A range that runs past the end gives an empty result, not a shorter slice. For example, 20 bytes
// from 500 of a 512-byte vector gives empty.
Bytes slice(const Bytes& b, size_t from, size_t len) {
    if (from + len > b.size()) return Bytes();
    return Bytes(b.begin() + from, b.begin() + from + len);
}

// The text is padded or cut to `length`, and then each byte pair is swapped. For example,
// "SFP20B07" becomes "FS2PB070". With an odd length, the last byte stays where it is.
Bytes ata(std::string text, size_t length, char pad) {
    text.resize(length, pad);
    Bytes b(text.begin(), text.end());
    for (size_t i = 0; i + 1 < length; i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

// Burner code with I-code, common and bank sections each with chunks and a remainder.
ImageShape with_icode() {
    ImageShape s;
    s.burner = 1000;
    s.icode = 20480;
    s.common = 129;
    s.bank = 250;
    s.ddr = 50;
    s.seed = 7;
    return s;
}

// Burner code of a chunk and a remainder, no I-code.
ImageShape without_icode() {
    ImageShape s;
    s.burner = 70000;
    s.common = 3;
    s.bank = 2;
    s.ddr = 3;
    s.normalTrailer = true;
    s.seed = 8;
    return s;
}

// The model buffer is zeroed first, so the copied text, which has no terminator, is followed by
// zeros. A model starting with '0' selects the default-or-kept model field checked in the full-run
// test.
void settings(const char* model) {
    std::memset(gModelName, 0, sizeof gModelName);
    std::memcpy(gModelName, model, std::strlen(model));
    std::memcpy(gNewFW, "SFP20B07", 8);
    std::memcpy(NEW_serial, "TRVNEW00000000000042", 20);
    gDSLP = 1;
    gDD2HE = 2;
    gAVE = 3;
}

const char kCheck[] = "        BINHeaderCheck....OK\n";
const char kJump[] = "        ISP Jump ...OK\n";

// Every run that reaches boot code prints this tail. It starts with the FW line of a drive in boot
// code and ends with the FW line of normal code, after flashing and the final info block write.
std::string transcript_after_start() {
    return std::string("FW:S9R10B01\n") + "ISP Burner Code.\n" + kCheck + "ISP Program PRAM Code.....\n" +
           "ISP Verify PRAM Code.....\n" + kJump + "EraseAllBlock.\n" + "SFP20B07PreFormat.\n" + "DLMC.\n" + kCheck +
           kJump + "waiting SSD ready\n" + "FW:SFP10A05\n" + "ISP Prog Flash OK!!\n" + "OK!!\n" + "WriteInfoBlock.\n";
}

const std::string kStart = std::string("ReInitial.\n") + kCheck;
// Starting from normal code adds the forced switch to boot code and its jump. Starting from boot
// code only names the mode.
const std::string kFromNormal = kStart + "ROMMode.\n" + "        Force To Boot Mode ...\n" + kJump;
const std::string kFromBoot = kStart + "BootMode.\n";

class ReInitial : public ::testing::Test {
protected:
    void SetUp() override { fwtest::fresh_machine(); }

    // The drive's info block before the run, as the drive reports it.
    Bytes info_block(const std::string& path) {
        int fd = sys_open(path.c_str(), O_RDWR);
        unsigned char b[512] = {};
        unsigned char unlock[512] = {};
        EXPECT_TRUE(SETIMMX_Orvane(fd, unlock, 0, 512));
        EXPECT_TRUE(READINFO_Orvane(fd, b, 0, 512));
        sys_close(fd);
        drive(path)->log.clear();
        drive(path)->set("commands", "0");
        return Bytes(b, b + 512);
    }

    // Runs the re-initialisation with the flags classified from `path`, FW.BIN in the working
    // directory; the caller's descriptor on `path` is the flow's fd.
    int run(const Bytes& image, const std::string& path, std::string* out) {
        fwtest::WorkDir dir;
        dir.write_image(image);
        int fd = sys_open(path.c_str(), O_RDWR);
        capture_stdout([&] { Check_Tarvik_device(fd); });
        size_t open = sim::machine().open_count();
        int result = -1;
        *out = capture_stdout([&] { result = ReInitial_ORVANE(fd); });
        EXPECT_EQ(sim::machine().open_count(), open) << "every step's descriptor was closed";
        sys_close(fd);
        return result;
    }
};

TEST_F(ReInitial, AFullRunLeavesTheImageInFlashAndTheStampedInfoBlock) {
    struct Case {
        const char* what;
        const char* firmware;  // where the drive starts
        ImageShape shape;
        const char* model;
        std::string transcript;
        long long slept;
        int bootsetting;
    } cases[] = {
        {"from normal code, burner code with I-code", "SFP10A05", with_icode(), "Tarvik Custom SSD",
         kFromNormal + transcript_after_start(), 3 + 3 + 1 + 2 + 3 + 2 + 3 + 2, 0},
        {"from normal code, burner code without I-code", "SFP10A05", without_icode(), "0",
         kFromNormal + transcript_after_start(), 3 + 3 + 2 + 3 + 2 + 3 + 2, 0},
        {"from boot code, burner code with I-code", "S9R10B01", with_icode(), "0", kFromBoot + transcript_after_start(),
         3 + 1 + 2 + 3 + 2 + 3 + 2, 1},
        {"from boot code, burner code without I-code", "S9R10B01", without_icode(), "Tarvik Custom SSD",
         kFromBoot + transcript_after_start(), 3 + 2 + 3 + 2 + 3 + 2, 1},
    };
    for (const Case& c : cases) {
        // The machine is rebuilt per case, since the fixture's SetUp runs only once per test.
        SetUp();
        fwtest::set_keys("/dev/sda", {{"firmware", c.firmware}});
        settings(c.model);
        // The third character tells the start: 'R' in "S9R10B01" means boot code, while "SFP10A05"
        // has 'P'.
        bool fromBoot = c.firmware[2] == 'R';
        // From boot code the stamped block starts from the library's default block. From normal
        // code it starts from the drive's own block, read before the run.
        Bytes before = fromBoot ? Bytes(Default_Tarvik_InfoBlock, Default_Tarvik_InfoBlock + 512)
                                : info_block("/dev/sda");
        Bytes image = fwtest::build_image(c.shape);
        std::string out;
        EXPECT_EQ(run(image, "/dev/sda", &out), 1) << c.what << "\n" << out;
        EXPECT_EQ(out, c.transcript) << c.what;
        EXPECT_EQ(sim::machine().host.slept, c.slept) << c.what;
        EXPECT_EQ(gbootsetting, 0) << c.what << ": the boot setting ends with its run";

        // Flash holds exactly the normal code's sections, program RAM the burner code.
        EXPECT_EQ(blob("/dev/sda", "flash-header"), fwtest::normal_header(image)) << c.what;
        EXPECT_EQ(blob("/dev/sda", "flash-common"), fwtest::common_section(image)) << c.what;
        EXPECT_EQ(blob("/dev/sda", "flash-bank"), fwtest::bank_section(image)) << c.what;
        fwtest::ImageLayout l = fwtest::layout_of(image);
        // The burner code is rounded up to whole sectors. For example, l.p = 1000 gives 2 sectors,
        // and the first 1024 bytes of program RAM must equal the image from byte 512 onward.
        size_t sectors = (l.p + 511) / 512;
        Bytes pram = blob("/dev/sda", "pram");
        EXPECT_EQ(slice(pram, 0, sectors * 512), slice(image, 512, sectors * 512)) << c.what;
        // With I-code, its first 16384 bytes must be in ICCM and also at offset 65536 of program
        // RAM. Without it, program RAM holds only the rounded burner code and ICCM stays empty.
        if (l.t) {
            EXPECT_EQ(blob("/dev/sda", "iccm"), slice(image, l.icode, 16384)) << c.what;
            EXPECT_EQ(slice(pram, 65536, 16384), slice(image, l.icode, 16384)) << c.what;
        } else {
            EXPECT_EQ(pram.size(), sectors * 512) << c.what;
            EXPECT_TRUE(blob("/dev/sda", "iccm").empty()) << c.what;
        }

        // The info block holds what SetInfoBlk stamped into the starting block.
        Bytes stamped = blob("/dev/sda", "infoblock");
        EXPECT_EQ(stamped, Bytes(gInfopayload, gInfopayload + 512)) << c.what;
        // The expected block is rebuilt by running SetInfoBlk on the starting block, with the same
        // settings and boot setting the run had. The boot setting is then put back to 0.
        Bytes expected = before;
        settings(c.model);
        gbootsetting = c.bootsetting;  // as during the run
        capture_stdout([&] { SetInfoBlk(expected.data()); });
        gbootsetting = 0;
        EXPECT_EQ(stamped, expected) << c.what;
        // The new firmware name sits at offset 77 in swapped byte order, so it reads "FS2PB070"
        // there.
        EXPECT_EQ(slice(stamped, 77, 8), ata("SFP20B07", 8, ' ')) << c.what;
        // From boot code, byte 76 becomes '3' and bytes 16 to 35 get NEW_serial. From normal code
        // both keep what the drive held.
        EXPECT_EQ(stamped[76], fromBoot ? '3' : before[76]) << c.what;
        EXPECT_EQ(slice(stamped, 16, 20), fromBoot ? ata("TRVNEW00000000000042", 20, ' ') : slice(before, 16, 20))
            << c.what;
        // The 40-byte model at offset 36 comes from one of three sources. A model of "0" keeps the
        // drive's model when starting from normal code, or takes the default string plus one zero
        // byte and space padding when starting from boot code. Any other model is written padded
        // with zeros.
        Bytes model = c.model[0] == '0' ? (fromBoot ? ata(std::string("32GB SATA Flash Drive") + '\0', 40, ' ')
                                                    : slice(before, 36, 40))
                                        : ata(c.model, 40, '\0');
        EXPECT_EQ(slice(stamped, 36, 40), model) << c.what;

        sim::Drive* d = drive();
        EXPECT_EQ(d->get("firmware"), "SFP10A05") << c.what;
        // Starting from normal code takes one jump more than starting from boot code: the forced
        // switch.
        EXPECT_EQ(d->get("jumps"), fromBoot ? "2" : "3") << c.what;
        EXPECT_EQ(d->get("erases"), "1") << c.what;
        EXPECT_EQ(d->get("preformats"), "1") << c.what;
        EXPECT_EQ(m_ROMMode, 1) << c.what;
    }
}

TEST_F(ReInitial, TheDriveMayComeBackElsewhereAfterTheSwitchToBootCode) {
    // After the switch to boot code, the drive answers on /dev/sdc and /dev/sda disappears. The
    // flow must follow it through gdrvName_new.
    fwtest::set_keys("/dev/sda", {{"reappear", "/dev/sdc"}});
    settings("0");
    Bytes image = fwtest::build_image(without_icode());
    std::string out;
    EXPECT_EQ(run(image, "/dev/sda", &out), 1) << out;
    EXPECT_EQ(out, kFromNormal + transcript_after_start());
    EXPECT_EQ(drive("/dev/sda"), nullptr);
    EXPECT_STREQ(gdrvName_new, "/dev/sdc");
    EXPECT_EQ(blob("/dev/sdc", "flash-bank"), fwtest::bank_section(image));
    // The total is 3+10+3+2+3+2+3+2 = 28, that is, the run from normal code without I-code plus
    // ten.
    EXPECT_EQ(sim::machine().host.slept, 3 + 10 + 3 + 2 + 3 + 2 + 3 + 2) << "ten unlocks on the old node failed";
}

TEST_F(ReInitial, StartsAndRefusals) {
    const Bytes image = fwtest::build_image(without_icode());
    struct Case {
        const char* what;
        // Before prepare runs, every case has classified a drive in burner code (S9B...). Changing
        // the firmware key in prepare alters the drive without reclassifying it.
        std::function<void()> prepare;  // after the flags were classified from /dev/sda
        int result;
        std::string transcript;
        bool commands;  // did the drive receive any vendor command
    } cases[] = {
        {"the drive runs burner code", [] {}, 0, kStart + "Run under Burner Code mode, re-plug SSD power again !!!\n",
         false},
        {"no flag set and the drive in normal code", [] { m_BurnMode = m_ROMMode = m_BootMode = 0; }, 0,
         kStart + "FW:S9B10B01\nFailed!!! Not Running on Boot Code now !!\n", false},
        {"wrong boot-request words: the drive stays in normal code",
         [] {
             fwtest::set_keys("/dev/sda", {{"firmware", "SFP10A05"}});
             m_ROMMode = 1, m_BurnMode = 0;
             // With the first boot-request word at 0, the forced switch leaves the drive in normal
             // code. The check after the jump then fails, although vendor commands were sent.
             gBootRequestWord1 = 0;
         },
         0, kFromNormal + "FW:SFP10A05\nFailed!!! Not Running on Boot Code now !!\n", true},
        {"the drive does not come back from the switch to boot code",
         [] {
             fwtest::set_keys("/dev/sda", {{"firmware", "SFP10A05"}, {"reappear", "never"}});
             // With "never", the drive vanishes at the jump, and the unlock that follows it fails.
             m_ROMMode = 1, m_BurnMode = 0;
         },
         0,
         kStart + "ROMMode.\n        Force To Boot Mode ...\n        ISP Jump ...After ISP Jump, Set AP-Key "
                  "Failed !!\nForceToBoot failed \n",
         true},
        {"no flag set and the drive in boot code: step 3 decides",
         [] {
             fwtest::set_keys("/dev/sda", {{"firmware", "S9R10B01"}});
             m_BurnMode = 0;
         },
         1, kStart + transcript_after_start(), true},
    };
    for (const Case& c : cases) {
        SetUp();
        settings("0");
        fwtest::set_keys("/dev/sda", {{"firmware", "S9B10B01"}});
        fwtest::WorkDir dir;
        dir.write_image(image);
        int fd = sys_open("/dev/sda", O_RDWR);
        capture_stdout([&] { Check_Tarvik_device(fd); });
        c.prepare();
        int result = -1;
        std::string out = capture_stdout([&] { result = ReInitial_ORVANE(fd); });
        sys_close(fd);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out, c.transcript) << c.what;
        // Whether any vendor command was sent is judged by whether a single setimmx appears in the
        // log.
        bool vendor = !fwtest::sent_named("setimmx").empty();
        EXPECT_EQ(vendor, c.commands) << c.what;
    }
}

TEST_F(ReInitial, BootStartTakesTheDevicePathOfTheFrontEnd) {
    // The drive answers only on /dev/sdf, and gdrvName_new is preset to a node that does not
    // exist. Flashing /dev/sdf shows that a start from boot code takes gdrvName rather than the
    // scan's node.
    sim::machine().rename("/dev/sda", "/dev/sdf");
    fwtest::set_keys("/dev/sdf", {{"firmware", "S9R10B01"}});
    std::strcpy(gdrvName, "/dev/sdf");
    std::strcpy(gdrvName_new, "/dev/sdq");
    settings("0");
    std::string out;
    EXPECT_EQ(run(fwtest::build_image(without_icode()), "/dev/sdf", &out), 1) << out;
    EXPECT_EQ(blob("/dev/sdf", "flash-header"), fwtest::normal_header(fwtest::build_image(without_icode())));
}

// A boot setting left behind by an earlier run is not read: from normal code the drive keeps
// its own serial number and boot marker.
TEST_F(ReInitial, FromNormalCodeABootSettingLeftBehindIsNotRead) {
    for (int boot : {0, 1}) {
        SetUp();
        settings("0");
        // Both values of the boot setting must give the same result from normal code, and the run
        // leaves the setting at 0 either way.
        gbootsetting = boot;
        Bytes before = info_block("/dev/sda");
        std::string out;
        ASSERT_EQ(run(fwtest::build_image(without_icode()), "/dev/sda", &out), 1) << out;
        EXPECT_EQ(gbootsetting, 0);
        Bytes stamped = blob("/dev/sda", "infoblock");
        EXPECT_EQ(stamped[76], before[76]) << boot;
        EXPECT_EQ(slice(stamped, 16, 20), slice(before, 16, 20)) << boot;
    }
}

// A step whose failure used to be printed, or not even printed, while the flow gave 1.
TEST_F(ReInitial, EveryFailedStepAfterTheStartGivesZero) {
    Bytes image = fwtest::build_image(without_icode());
    settings("0");
    std::string out;
    ASSERT_EQ(run(image, "/dev/sda", &out), 1);
    const std::vector<fwtest::Sent> log = fwtest::sent();
    // This returns the 1-based index of the last command with that name, or 0 when there is none.
    // The fail-at key counts commands the same way.
    auto position = [&](const std::string& name) {
        size_t k = 0;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].name == name) k = i + 1;
        return k;  // the last one of that name, counted from 1
    };
    // The counter must match the log, so that the indices computed here name the same commands the
    // fail-at key counts.
    ASSERT_EQ(static_cast<long long>(log.size()), drive()->num("commands"));
    const size_t total = log.size(), sysinfo = position("readsysinfo"), preformat = position("preformat-writeinfo");
    ASSERT_GT(sysinfo, 0u);
    ASSERT_GT(preformat, 0u);
    const std::string before_preformat = "EraseAllBlock.\n";
    // This prefix runs up to and including "EraseAllBlock.\n", the point a failed read of system
    // information or a failed pre-format info write cuts in after.
    const std::string upto_erase = kFromNormal +
                                   transcript_after_start().substr(
                                       0, transcript_after_start().find(before_preformat) + before_preformat.size());
    struct Case {
        const char* what;
        std::string fail_at;
        std::string transcript;
    } cases[] = {
        {"the unlock before the final write", std::to_string(total - 1),
         kFromNormal + transcript_after_start() + "set APKey2 Failed\n"},
        {"the final info block write", std::to_string(total),
         kFromNormal + transcript_after_start() + "WriteInfoBlock Failed\n"},
        {"both final commands", std::to_string(total - 1) + "," + std::to_string(total),
         kFromNormal + transcript_after_start() + "set APKey2 Failed\nWriteInfoBlock Failed\n"},
        {"the system information read", std::to_string(sysinfo), upto_erase + "READSYSINFO Failed \n"},
        {"the unlock of the system information read", std::to_string(sysinfo - 1), upto_erase + "SETIMMX Failed R\n"},
        {"the pre-format info write", std::to_string(preformat),
         upto_erase + "SFP20B07PreFormat.\nFailed!!! PreFormat!!\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        settings("0");
        fwtest::set_keys("/dev/sda", {{"fail-at", c.fail_at}});
        // out is reused, and each run overwrites it completely.
        EXPECT_EQ(run(image, "/dev/sda", &out), 0) << c.what;
        EXPECT_EQ(out, c.transcript) << c.what;
    }
}

}  // namespace

namespace {

// An image the header check rejects is found before the drive is sent anything: it stays on the
// code it runs.
TEST_F(ReInitial, ARejectedImageSendsNothing) {
    Bytes good = fwtest::build_image(without_icode());
    Bytes random(100);
    // This is a 100-byte arithmetic fill, far too short to be a valid image.
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 37 + 11);
    Bytes bad_sum = good;
    bad_sum[600] ^= 0xFF;  // inside the burner code: its checksum no longer matches
    // The last 100 bytes are cut off a valid image, so its headers stay intact while the data runs
    // short.
    Bytes cut(good.begin(), good.end() - 100);
    struct Case {
        const char* what;
        const Bytes* image;
    } cases[] = {{"100 bytes", &random}, {"a burner code checksum off", &bad_sum}, {"cut short", &cut}};
    for (const Case& c : cases) {
        for (const char* firmware : {"SFP10A05", "S9R10B01"}) {
            SetUp();
            fwtest::set_keys("/dev/sda", {{"firmware", firmware}});
            settings("0");
            std::string out;
            EXPECT_EQ(run(*c.image, "/dev/sda", &out), 0) << c.what << " " << firmware << "\n" << out;
            EXPECT_NE(out.find("Failed!!! FW.BIN rejected, nothing sent !!\n"), std::string::npos) << out;
            // For every rejected image and start, the drive receives nothing but identify
            // commands. It keeps its firmware and takes no jump.
            for (const fwtest::Sent& s : fwtest::sent()) EXPECT_EQ(s.name, "identify") << c.what << " " << firmware;
            EXPECT_EQ(drive()->get("firmware"), firmware) << c.what;
            EXPECT_EQ(drive()->get("jumps"), "0") << c.what;
        }
    }
}

}  // namespace
