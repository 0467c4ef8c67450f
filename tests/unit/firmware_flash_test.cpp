// Writing the normal code into flash: header, common and bank sections with their chunk and
// remainder arithmetic, the read-back, the jump into normal code and the reopened drive.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/flash.h>
#include "firmware_image_fixture.h"
#include "firmware_sim_fixture.h"
#include "sim/model/machine.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

namespace {

using Bytes = std::vector<uint8_t>;
using fwtest::ImageShape;

const char kCheck[] = "        BINHeaderCheck....OK\n";
const char kJump[] = "        ISP Jump ...OK\n";
// What the flow prints once the reopened drive answers, with the firmware string that the
// simulated normal code reports and that the first test later reads from the drive.
const char kBack[] = "waiting SSD ready\nFW:SFP10A05\n";

// Dereferences find() without a check, so the path must name a drive that fresh_machine created.
sim::Drive& drive(const std::string& path = "/dev/sda") { return *sim::machine().find(path); }

Bytes blob(const char* name, const std::string& path = "/dev/sda") {
    const Bytes* b = drive(path).find_blob(name);
    // An empty vector stands for a blob that was never written, so comparing it with an expected
    // section fails instead of crashing.
    return b ? *b : Bytes();
}

// c, b and d are sector counts. The burner code is fixed at 700 bytes. A trailer adds one sector
// to the normal section beyond the counts in its header.
ImageShape flash_image(uint32_t c, uint32_t b, uint32_t d, bool trailer = false) {
    ImageShape s;
    s.burner = 700;
    s.common = c;
    s.bank = b;
    s.ddr = d;
    s.normalTrailer = trailer;
    return s;
}

using Piece = std::tuple<unsigned, unsigned, unsigned>;  // sector count, LBA high, LBA mid

// Keeps send order, so the tests compare the whole sequence of pieces and not just a set.
std::vector<Piece> pieces(const char* name) {
    std::vector<Piece> all;
    for (const fwtest::Sent& s : fwtest::sent_named(name)) all.emplace_back(s.count, s.high, s.mid);
    return all;
}

class Flash : public ::testing::Test {
protected:
    // Also called at the top of every case loop, so each case starts with a fresh machine, the
    // drive in burner code and m_BurnMode set.
    void SetUp() override {
        fwtest::fresh_machine();
        fwtest::set_keys("/dev/sda", {{"firmware", "S9B10B01"}});
        m_BurnMode = 1;
    }
    int run(const Bytes& image, std::string* out) { return fwtest::run_flow(ISPProgFlash, image, out); }
};

// The header is always 4 sectors. Common chunks have 128 sectors, with LBA high 1 and the chunk
// index as LBA mid. Example: C = 129 gives {128,1,0} then {1,1,1}. Bank pieces always carry 0 and
// 0. Example: B + D = 300 gives 300 / 128 = 2 chunks and 300 % 128 = 44 sectors left over.
TEST_F(Flash, WritesEachSectionInChunksAndRemaindersAndStartsTheNormalCode) {
    struct Case {
        const char* what;
        ImageShape shape;
        std::vector<Piece> flash;   // ISPProgramFlash: header, common chunks, common remainder
        std::vector<Piece> flash2;  // ISPProgramFlash2: bank chunks and remainder
    } cases[] = {
        {"C = 3, B + D = 3", flash_image(3, 2, 1), {{4, 0, 0}, {3, 1, 0}}, {{3, 0, 0}}},
        {"C = 0: no common command", flash_image(0, 2, 1), {{4, 0, 0}}, {{3, 0, 0}}},
        {"C = 128: one chunk, no remainder", flash_image(128, 1, 0), {{4, 0, 0}, {128, 1, 0}}, {{1, 0, 0}}},
        {"C = 129: one chunk and a remainder with index 1",
         flash_image(129, 1, 0),
         {{4, 0, 0}, {128, 1, 0}, {1, 1, 1}},
         {{1, 0, 0}}},
        {"B + D = 300: two bank chunks and 44 sectors, all with argument 0",
         flash_image(5, 250, 50),
         {{4, 0, 0}, {5, 1, 0}},
         {{128, 0, 0}, {128, 0, 0}, {44, 0, 0}}},
        {"B + D = 0: no bank command", flash_image(2, 0, 0), {{4, 0, 0}, {2, 1, 0}}, {}},
        {"a trailing sector after the bank section is not written",
         flash_image(3, 2, 1, true),
         {{4, 0, 0}, {3, 1, 0}},
         {{3, 0, 0}}},
    };
    for (const Case& c : cases) {
        SetUp();
        Bytes image = fwtest::build_image(c.shape);
        std::string out;
        EXPECT_EQ(run(image, &out), 1) << c.what << "\n" << out;
        EXPECT_EQ(out, std::string(kCheck) + kJump + kBack + "ISP Prog Flash OK!!\n") << c.what;
        EXPECT_EQ(pieces("ispprogramflash"), c.flash) << c.what;
        EXPECT_EQ(pieces("ispverifyflash"), c.flash) << c.what << ": the read-back reads the same pieces";
        EXPECT_EQ(pieces("ispprogramflash2"), c.flash2) << c.what;
        EXPECT_EQ(pieces("ispverifyflash2"), c.flash2) << c.what;
        // The blobs hold what the drive stored, so each section is checked byte for byte against
        // the image, not only by its piece sizes.
        EXPECT_EQ(blob("flash-header"), fwtest::normal_header(image)) << c.what;
        EXPECT_EQ(blob("flash-common"), fwtest::common_section(image)) << c.what;
        EXPECT_EQ(blob("flash-bank"), fwtest::bank_section(image)) << c.what;
        EXPECT_EQ(drive().get("firmware"), "SFP10A05") << c.what;
        EXPECT_EQ(m_ROMMode, 1) << c.what;
    }
}

TEST_F(Flash, EveryPieceIsPrecededByItsOwnUnlock) {
    std::string out;
    ASSERT_EQ(run(fwtest::build_image(flash_image(129, 250, 50)), &out), 1) << out;
    std::vector<fwtest::Sent> all = fwtest::sent();
    int pieces = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // The two prefixes cover both program commands and both verify commands, with or without
        // the trailing 2.
        if (all[i].name.compare(0, 8, "ispprogr") != 0 && all[i].name.compare(0, 9, "ispverify") != 0) continue;
        ++pieces;
        // Guards the i - 1 index below.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(all[i - 1].name, "setimmx") << "before command " << i;
    }
    // 1 header, 2 common pieces (129 = 128 + 1) and 3 bank pieces (300 = 128 + 128 + 44), once for
    // programming and once for read-back.
    EXPECT_EQ(pieces, 2 * (1 + 2 + 3));
}

// Each case changes one drive key before the run. A failure before the jump leaves only the check
// line and the failing step's line. A failure after the jump also keeps the jump's partial line.
TEST_F(Flash, EndsAsEachStepPrescribes) {
    const std::string jumped = std::string(kCheck) + kJump;
    struct Case {
        const char* what;
        ImageShape shape;
        std::function<void()> prepare;
        int result;
        std::string output;
    } cases[] = {
        {"a header that differs after its sixth byte passes", flash_image(0, 2, 1),
         [] { drive().set("corrupt", "ispprogramflash"); }, 1, jumped + kBack + "ISP Prog Flash OK!!\n"},
        {"a common chunk that reads back different", flash_image(129, 2, 1),
         [] { drive().set("corrupt", "ispprogramflash"); }, 0,
         std::string(kCheck) + "Compare Flash Code_Common-0 Failed !\n"},
        {"a common remainder that reads back different", flash_image(3, 2, 1),
         [] { drive().set("corrupt", "ispprogramflash"); }, 0,
         std::string(kCheck) + "Compare Flash Code_Common-remainder Failed !\n"},
        {"a bank chunk that reads back different", flash_image(3, 250, 50),
         [] { drive().set("corrupt", "ispprogramflash2"); }, 0,
         std::string(kCheck) + "Compare Flash Code_Bank-0 Failed !!\n"},
        {"a bank remainder that reads back different", flash_image(3, 2, 1),
         [] { drive().set("corrupt", "ispprogramflash2"); }, 0,
         std::string(kCheck) + "Compare Flash I_Code-remainder Failed !\n"},
        {"flash refused: the drive is not in burner code", flash_image(3, 2, 1),
         [] { drive().set("firmware", "S9R10B01"); }, 0, std::string(kCheck) + "Program Flash Code_Header Failed !!\n"},
        {"the normal code comes back reporting boot code", flash_image(3, 2, 1),
         [] { drive().set("normal-firmware", "S9R10B01"); }, 0,
         jumped + "waiting SSD ready\nFW:S9R10B01\nNot successfully running on Normal Code Now !!\n"},
        {"the drive comes back at another node", flash_image(3, 2, 1), [] { drive().set("reappear", "/dev/sdb"); }, 0,
         std::string(kCheck) + "        ISP Jump ...After ISP Jump, Set AP-Key Failed !!\n"},
        {"the drive does not come back", flash_image(3, 2, 1), [] { drive().set("reappear", "never"); }, 0,
         std::string(kCheck) + "        ISP Jump ...After ISP Jump, Set AP-Key Failed !!\n"},
        {"the first unlock fails", flash_image(3, 2, 1), [] { drive().set("fail-at", "1"); }, 0,
         std::string(kCheck) + "SETIMMX Failed R\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        // Runs after SetUp, so the case's key overrides the defaults SetUp set.
        c.prepare();
        std::string out;
        EXPECT_EQ(run(fwtest::build_image(c.shape), &out), c.result) << c.what;
        EXPECT_EQ(out, c.output) << c.what;
    }
}

TEST_F(Flash, TheReopenedDriveIsWaitedFor) {
    Bytes image = fwtest::build_image(flash_image(3, 2, 1));
    std::string out;
    ASSERT_EQ(run(image, &out), 1);
    // The successful run's only waits are the 3 s of the jump and a fixed 2 s.
    EXPECT_EQ(sim::machine().host.slept, 3 + 2) << "no wait beyond the jump's and the fixed 2 s";
    // The last two commands were the unlock on the reopened node and IDENTIFY.
    long long total = drive().num("commands");
    std::string tries;
    // Ten consecutive command numbers, starting at the unlock on the reopened node. Example: with
    // 40 commands this gives 39 through 48, so every unlock try on the reopened node fails.
    for (long long k = total - 1; k < total + 9; ++k) tries += (tries.empty() ? "" : ",") + std::to_string(k);

    SetUp();
    drive().set("fail-at", tries);
    ASSERT_EQ(run(image, &out), 1) << out;
    // Ten failed unlocks still end in success with the same transcript; only the sleep total
    // grows.
    EXPECT_EQ(out, std::string(kCheck) + kJump + kBack + "ISP Prog Flash OK!!\n");
    EXPECT_EQ(sim::machine().host.slept, 3 + 2 + 30) << "ten failed unlocks, 3 s each";
}

TEST_F(Flash, NothingIsSentForAnImageWithoutANormalCodeHeader) {
    Bytes image = fwtest::build_image(flash_image(3, 2, 1));
    // Offset 512 + 700 is the first byte of the normal section, the 'I' of the header ID.
    image[512 + 700] = 'X';
    // New checksums make the ID check, not a checksum check, the step that refuses the image.
    fwtest::refresh_checksums(image);
    std::string out;
    EXPECT_EQ(run(image, &out), 0);
    EXPECT_EQ(out, "        BINHeaderCheck....\nNormal Code Header check failed: Byte-0-1(ID): X D\n");
    // The refusal happens before the first command.
    EXPECT_TRUE(drive().log.empty());
}

}  // namespace
