// Loading the burner code into program RAM: chunks and remainder, read-back, I-code through the
// copy engine, the jump into burner code, and how each failure ends the flow.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <morrowkeep/firmware/burner.h>
#include <morrowkeep/firmware/device_mode.h>
#include "firmware_image_fixture.h"
#include "firmware_sim_fixture.h"
#include "sim/model/machine.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

namespace {

using Bytes = std::vector<uint8_t>;
using fwtest::ImageShape;

// These progress lines appear in order on a successful run; the cases build their expected output
// from them.
const char kCheck[] = "        BINHeaderCheck....OK\n";
const char kProgram[] = "ISP Program PRAM Code.....\n";
const char kVerify[] = "ISP Verify PRAM Code.....\n";
const char kJump[] = "        ISP Jump ...OK\n";
// This matches the "iccm-base" key set in SetUp. Offsets in the iccm blob are load addresses minus
// this base.
const uint32_t kIccmBase = 0x00200000;

sim::Drive& drive() { return *sim::machine().find("/dev/sda"); }

// Returns an empty vector when the drive has no blob of that name, so an iccm that was never
// written compares as empty.
Bytes blob(const char* name) {
    const Bytes* b = drive().find_blob(name);
    return b ? *b : Bytes();
}

// Returns an empty vector rather than reading past the end, so a blob that is too short makes the
// comparison fail.
Bytes slice(const Bytes& b, size_t from, size_t len) {
    if (from + len > b.size()) return Bytes();
    return Bytes(b.begin() + from, b.begin() + from + len);
}

ImageShape burner_image(uint32_t p, uint32_t t, uint32_t address = kIccmBase) {
    ImageShape s;
    s.burner = p;
    s.icode = t;
    s.icodeAddress = address;
    return s;
}

// The flow starts from a drive already running boot code, with m_BootMode set to match.
class Burner : public ::testing::Test {
protected:
    void SetUp() override {
        fwtest::fresh_machine();
        fwtest::set_keys("/dev/sda", {{"firmware", "S9R10B01"}, {"iccm-base", "00200000"}});
        m_BootMode = 1;
    }
    int run(const Bytes& image, std::string* out) { return fwtest::run_flow(ISPProgPRAM, image, out); }
};

// Burner code is sent in 128-sector chunks, one per window, with the leftover sectors in the next
// window. For example, 200000 bytes is 391 sectors, which makes 3 chunks and 7 sectors in window
// 3. Each 16384-byte I-code block goes as 32 sectors into window 1, and a partial block is not
// sent.
TEST_F(Burner, LoadsVerifiesCopiesAndStartsTheBurnerCode) {
    struct Case {
        const char* what;
        ImageShape shape;
        std::vector<std::pair<unsigned, unsigned>> programs;  // sector count and window, in order
        size_t icodeBlocks;
    } cases[] = {
        {"P = 1 000: a remainder of 2 sectors in window 0", burner_image(1000, 0), {{2, 0}}, 0},
        {"P = 65 536 with I-code: one chunk, no remainder", burner_image(65536, 16384), {{128, 0}, {32, 1}}, 1},
        {"P = 65 537 without I-code: a chunk and 1 sector in window 1", burner_image(65537, 0), {{128, 0}, {1, 1}}, 0},
        {"P = 200 000: three chunks and 7 sectors", burner_image(200000, 0), {{128, 0}, {128, 1}, {128, 2}, {7, 3}}, 0},
        {"P = 0 with 20 KiB of I-code: one block, the last 4 KiB stay behind", burner_image(0, 20480), {{32, 1}}, 1},
        {"three I-code blocks to another load address",
         burner_image(1000, 49152, kIccmBase + 0x1000),
         {{2, 0}, {32, 1}, {32, 1}, {32, 1}},
         3},
    };
    for (const Case& c : cases) {
        SetUp();
        Bytes image = fwtest::build_image(c.shape);
        fwtest::ImageLayout l = fwtest::layout_of(image);
        std::string out;
        EXPECT_EQ(run(image, &out), 1) << c.what << "\n" << out;
        EXPECT_EQ(out, std::string(kCheck) + kProgram + kVerify + kJump) << c.what;

        std::vector<std::pair<unsigned, unsigned>> programs;
        for (const fwtest::Sent& s : fwtest::sent_named("ispprogrampram")) programs.emplace_back(s.count, s.high);
        EXPECT_EQ(programs, c.programs) << c.what;
        // Whole chunks plus one more for any remainder. For example, 391 sectors gives 391 / 128 =
        // 3 chunks, and 391 % 128 ≠ 0 adds 1, so there are 4 verifies. I-code blocks get no
        // verify.
        size_t burnerCommands = (l.p + 511) / 512 / 128 + ((l.p + 511) / 512 % 128 != 0);
        EXPECT_EQ(fwtest::sent_named("ispverifypram").size(), burnerCommands) << c.what;

        // Program RAM holds the burner code (whole sectors, so the start of the normal code too)
        // and, in window 1, the last I-code block.
        Bytes pram = blob("pram");
        size_t sectors = (l.p + 511) / 512;
        // The burner code starts 512 bytes into the image, and whole sectors are copied, so the
        // last sector carries whatever follows in the image.
        EXPECT_EQ(slice(pram, 0, sectors * 512), slice(image, 512, sectors * 512)) << c.what;
        Bytes iccm = blob("iccm");
        if (c.icodeBlocks) {
            // Every block is written to the same place in window 1, so program RAM ends up holding
            // only the last block.
            size_t last = l.icode + (c.icodeBlocks - 1) * 16384;
            EXPECT_EQ(slice(pram, 65536, 16384), slice(image, last, 16384)) << c.what;
            size_t at = c.shape.icodeAddress - kIccmBase;
            // The iccm blob ends exactly after the last whole block. For example, a load address
            // 0x1000 past the base with 3 blocks gives 4096 + 49152 = 53248 bytes.
            EXPECT_EQ(iccm.size(), at + c.icodeBlocks * 16384) << c.what << ": nothing beyond the whole blocks";
            EXPECT_EQ(slice(iccm, at, c.icodeBlocks * 16384), slice(image, l.icode, c.icodeBlocks * 16384)) << c.what;
        } else {
            EXPECT_TRUE(iccm.empty()) << c.what;
        }
        // After the jump, the rescan finds burner code at the same node and sets the burn flag.
        EXPECT_EQ(drive().get("firmware"), "S9B10B01") << c.what;
        EXPECT_EQ(m_BurnMode, 1) << c.what;
        EXPECT_STREQ(gdrvName_new, "/dev/sda") << c.what;
    }
}

// 1000 bytes fill two sectors, so bytes 1000 to 1023 of program RAM are image bytes 1512 to 1535,
// the start of what follows the burner code.
TEST_F(Burner, TheRemainderCarriesTheStartOfTheNormalCode) {
    Bytes image = fwtest::build_image(burner_image(1000, 0));
    std::string out;
    ASSERT_EQ(run(image, &out), 1) << out;
    Bytes pram = blob("pram");
    ASSERT_EQ(pram.size(), 1024u);
    EXPECT_EQ(slice(pram, 1000, 24), slice(image, 1512, 24));
    EXPECT_EQ(pram[1000], 'I');
    EXPECT_EQ(pram[1001], 'D');
}

// From the cases: burner code over 64 KiB together with I-code is refused right after the header
// check. The first unlock may fail ten times but not eleven. A copy engine still busy after 60
// polls fails the flow, while 59 polls pass. A jump that leaves the drive anywhere but in burner
// code ends with 0.
TEST_F(Burner, EndsAsEachStepPrescribes) {
    const std::string progress = std::string(kCheck) + kProgram;
    const std::string verified = progress + kVerify;
    struct Case {
        const char* what;
        ImageShape shape;
        std::function<void()> prepare;
        int result;
        std::string output;
    } cases[] = {
        {"P = 65 537 with I-code", burner_image(65537, 16384), [] {}, 0,
         std::string(kCheck) + "[AbNormal] Burner ICCM code > 64KB.\n"},
        {"ten failed first unlocks: the flow goes on", burner_image(1000, 0),
         [] { drive().set("fail-at", "1,2,3,4,5,6,7,8,9,10"); }, 1, verified + kJump},
        {"ten failed first unlocks and the next one", burner_image(1000, 0),
         [] { drive().set("fail-at", "1,2,3,4,5,6,7,8,9,10,11"); }, 0, progress},
        {"a chunk that does not read back the same", burner_image(70000, 0),
         [] { drive().set("corrupt", "ispprogrampram"); }, 0, verified + "     Compare PRAM Code_Common_0 error !!\n"},
        {"a remainder that does not read back the same", burner_image(1000, 0),
         [] { drive().set("corrupt", "ispprogrampram"); }, 0,
         verified + "     Compare PRAM Code_Common_remainder error !\n"},
        {"program RAM refused: the drive is not in boot code", burner_image(1000, 0),
         [] { drive().set("firmware", "SFP10A05"); }, 0, progress + "ISP Program PRAM_Common_remainder Failed !!\n"},
        {"nothing to load: the jump leaves the drive in boot code", burner_image(0, 0), [] {}, 0,
         verified + kJump + "Not successfully running on Burner Code Now !\n"},
        {"a copy engine busy for 59 polls", burner_image(1000, 16384), [] { drive().set("copy-polls", "59"); }, 1,
         verified + kJump},
        {"a copy engine busy for 60 polls", burner_image(1000, 16384), [] { drive().set("copy-polls", "60"); }, 0,
         verified + "ISP Copy PRAM_ICode Failed: copy engine still busy after 60 polls !!\n"},
        {"the drive moves to another node on the jump", burner_image(1000, 0),
         [] { drive().set("reappear", "/dev/sdc"); }, 0,
         verified + "        ISP Jump ...After ISP Jump, Set AP-Key Failed !!\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.prepare();
        std::string out;
        EXPECT_EQ(run(fwtest::build_image(c.shape), &out), c.result) << c.what;
        EXPECT_EQ(out, c.output) << c.what;
    }
}

// A clean run waits 3 s for the jump and 2 s at the end, and each of the ten failed first unlocks
// adds 5 s.
TEST_F(Burner, TheWaitsAreCounted) {
    struct Case {
        const char* what;
        const char* failAt;
        const char* copyPolls;
        long long slept;
    } cases[] = {
        {"no I-code, no retry: the jump's 3 s and the final 2 s", "none", "0", 5},
        {"ten failed first unlocks cost 50 s", "1,2,3,4,5,6,7,8,9,10", "0", 55},
    };
    for (const Case& c : cases) {
        SetUp();
        drive().set("fail-at", c.failAt);
        drive().set("copy-polls", c.copyPolls);
        std::string out;
        EXPECT_EQ(run(fwtest::build_image(burner_image(1000, 0)), &out), 1) << c.what;
        EXPECT_EQ(sim::machine().host.slept, c.slept) << c.what;
    }
    // A fresh machine, so the counted sleep starts at zero for the I-code run.
    SetUp();
    drive().set("copy-polls", "4");
    std::string out;
    EXPECT_EQ(run(fwtest::build_image(burner_image(1000, 32768)), &out), 1);
    EXPECT_EQ(sim::machine().host.slept, 5 + 2 * 5) << "two blocks, five one-second polls each";
}

// An empty drive log proves that a refused image sends no command at all. The size check comes
// before the header check, since the oversized image prints no header line.
TEST_F(Burner, NothingIsSentForAnImageThatIsRefused) {
    struct Case {
        const char* what;
        std::function<Bytes()> image;
        std::string output;
    } cases[] = {
        {"a broken header", [] { return Bytes(600, 0); },
         "        BINHeaderCheck....\nBINHeaderCheck: Invalid Header(Don't have PS-55AA) !!!\n"},
        {"larger than the 512 KiB buffer", [] { return Bytes(0x80000 + 512, 0); },
         "Bin file too large: 524800 bytes, the buffer holds 524288\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        std::string out;
        EXPECT_EQ(run(c.image(), &out), 0) << c.what;
        EXPECT_EQ(out, c.output) << c.what;
        EXPECT_TRUE(drive().log.empty()) << c.what;
    }
}

}  // namespace
