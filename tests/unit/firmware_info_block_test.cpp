// The info block: the default block and every rule by which SetInfoBlk stamps the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <morrowkeep/firmware/info_block.h>
#include <morrowkeep/firmware/settings.h>
#include <morrowkeep/firmware/system_info.h>
#include "firmware_sim_fixture.h"
#include "support/stdout_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text in ATA byte order.
Bytes ata(std::string text, size_t length) {
    // Pads to the length with spaces, then swaps each byte pair. "SAFE" becomes "ASEF", and with
    // an odd length the last byte stays in place.
    text.resize(length, ' ');
    Bytes b(text.begin(), text.end());
    for (size_t i = 0; i + 1 < length; i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

// Copies bytes at an offset. The caller keeps them within the block.
void put(Bytes& b, size_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), b.begin() + at); }
void put(Bytes& b, size_t at, const std::string& text) { put(b, at, Bytes(text.begin(), text.end())); }

TEST(InfoBlock, TheDefaultBlock) {
    Bytes expected(512, 0);
    // Every byte not placed here or in the map below must be 0 in the default block.
    put(expected, 0, "OrVaNe");
    put(expected, 9, Bytes{0x0C, 0x0D, 0x0D, 0x0C, 0x0C, 0x0C, 0x0D});
    // The 20 bytes at 16 are where the boot-setting rule later stamps the serial.
    put(expected, 16, std::string(20, ' '));
    // The 40 bytes at 36 hold the model text, which SetInfoBlk overwrites when a model is given.
    put(expected, 36, ata("SAFEMODE   S9", 40));
    put(expected, 246, "TRV");
    put(expected, 256, "00000000");
    put(expected, 264, std::string(8, ' '));
    put(expected, 304, std::string(8, ' '));
    // Each entry is an offset and the bytes stored from there on. Single-byte entries leave their
    // neighbours 0.
    const std::map<size_t, Bytes> further = {
        {92, {0x40}},        {95, {0x12}},
        {114, {0xD8, 0x81}}, {118, {0x05, 0x04}},
        {122, {0x80}},       {124, {0x02}},
        {126, {0x02}},       {129, {0x50}},
        {137, {0x01}},       {140, {0xD0, 0x07}},
        {206, {0x01}},       {218, {0xFF, 0xFF}},
        {226, {0x01, 0x05}}, {249, {0x01, 0x70, 0x07}},
        {255, {0x01}},       {280, {0x01}},
        {284, {0xDC, 0x05}},
    };
    for (const auto& [at, bytes] : further) put(expected, at, bytes);
    // All 512 bytes are compared, so a byte nobody expected fails too.
    EXPECT_EQ(Bytes(Default_Tarvik_InfoBlock, Default_Tarvik_InfoBlock + 512), expected);
    // Confirms that the model text is stored pair-swapped and not as written.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Default_Tarvik_InfoBlock) + 36, 4), "ASEF");
}

// A block whose every byte differs from its neighbours and from the values the rules write.
Bytes pattern() {
    Bytes b(512);
    // 7 is odd, so i × 7 runs through all 256 values before repeating. Every byte of the block
    // therefore differs from its neighbours, and a rule writing its own value shows up. Byte 295,
    // for example, is (80h + 2065) mod 256 = 91h.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x80 + i * 7);
    return b;
}

void baseline_settings() {
    fwtest::fresh_machine();
    // A model of "0" is what the tests treat as no model, so the 40 model bytes at 36 stay as they
    // were.
    std::memcpy(gModelName, "0", 1);  // no model given
    std::memcpy(gNewFW, "SFP20B07", 8);
    std::memcpy(NEW_serial, "TRVNEW00000000000042", 20);
}

// `changed` lists only the bytes a rule writes. The revision at 77 and the four bytes written in
// every case are added by check().
struct StampCase {
    const char* what;
    std::function<void()> settings;  // on top of the baseline
    std::function<Bytes()> start;
    std::map<size_t, uint8_t> changed;  // bytes the stamp writes, beyond the revision
    std::string printed;
};

void check(const StampCase& c) {
    baseline_settings();
    c.settings();
    Bytes block = c.start();
    Bytes expected = block;
    // The 8-character revision is always stamped at 77 in ATA order, whatever the case.
    Bytes fw = ata(std::string(gNewFW, 8), 8);
    put(expected, 77, fw);
    // The DD2HE and DSLP rules write their bytes whatever the values; the case says what to.
    for (size_t at : {281u, 282u, 341u, 393u}) expected[at] = 0;
    // A case's own values replace the zeros set just above for 281, 282, 341 and 393.
    for (const auto& [at, value] : c.changed) expected[at] = value;
    std::string out = capture_stdout([&] { SetInfoBlk(block.data()); });
    EXPECT_EQ(out, c.printed) << c.what;
    // Each byte is compared separately, so a failure names its offset.
    for (size_t i = 0; i < 512; ++i) EXPECT_EQ(block[i], expected[i]) << c.what << ": byte " << i;
    // Every call leaves gSLC at 1.
    EXPECT_EQ(gSLC, 1) << c.what;
    EXPECT_EQ(gFCWDD, 0) << c.what << ": used up by the call, in either mode";
}

// Spreads a byte run into offset-to-value entries, for merging with others.
std::map<size_t, uint8_t> at(size_t offset, const Bytes& bytes) {
    std::map<size_t, uint8_t> m;
    for (size_t i = 0; i < bytes.size(); ++i) m[offset + i] = bytes[i];
    return m;
}

// When both maps hold an offset, b's value wins.
std::map<size_t, uint8_t> merge(std::map<size_t, uint8_t> a, const std::map<size_t, uint8_t>& b) {
    for (const auto& kv : b) a[kv.first] = kv.second;
    return a;
}

TEST(SetInfoBlk, ModelRevisionAndAveWord) {
    Bytes model(40, 0);
    std::memcpy(model.data(), "Tarvik Custom SSD", 17);
    Bytes modelAta = model;
    for (size_t i = 0; i < 40; i += 2) std::swap(modelAta[i], modelAta[i + 1]);
    // The AVE rows show bytes 350-351 holding a 16-bit little-endian count. gAVE is added to it
    // and only the low 16 bits are kept, so FFFFh + 1 gives 0 and 0 − 1 gives FFFFh.
    const StampCase cases[] = {
        {"no model given", [] {}, pattern, {}, "SFP20B07"},
        {"a model never filled: 40 zero bytes", [] { std::memset(gModelName, 0, 40); }, pattern, at(36, Bytes(40, 0)),
         "SFP20B07"},
        {"a model given", [&] { std::memcpy(gModelName, model.data(), 40); }, pattern, at(36, modelAta), "SFP20B07"},
        {"the revision in ATA order", [] { std::memcpy(gNewFW, "ABCDEFGH", 8); }, pattern,
         at(77, {'B', 'A', 'D', 'C', 'F', 'E', 'H', 'G'}), "ABCDEFGH"},
        {"AVE FFFFh + 1 wraps to 0", [] { gAVE = 1; },
         [] {
             Bytes b = pattern();
             b[350] = b[351] = 0xFF;
             return b;
         },
         at(350, {0x00, 0x00}), "SFP20B07"},
        {"AVE 0 - 1 wraps to FFFFh", [] { gAVE = -1; },
         [] {
             Bytes b = pattern();
             b[350] = b[351] = 0x00;
             return b;
         },
         at(350, {0xFF, 0xFF}), "SFP20B07"},
        {"AVE 1234h + 70 000", [] { gAVE = 70000; },
         [] {
             Bytes b = pattern();
             // 1234h is stored low byte first.
             b[350] = 0x34, b[351] = 0x12;
             return b;
         },
         at(350, {0xA4, 0x23}), "SFP20B07"},  // 0x1234 + 0x11170 = 0x123A4
    };
    for (const StampCase& c : cases) check(c);
}

TEST(SetInfoBlk, OptionBytesForcedAndUnforced) {
    // Byte 346 starts at 1. A forced 0 can then be seen clearing it, while the unforced rows show
    // that zero values leave it alone.
    auto block346 = [] {
        Bytes b = pattern();
        b[346] = 1;
        return b;
    };
    // Forced mode writes each option's low 8 bits (300 gives 44, 1FFh gives FFh). Unforced mode
    // writes only a value of exactly 1 and never touches 295. DD2HE 1 and 2 set 341/393 to 1/0 and
    // 2/1, and other values clear both. DSLP 1 sets 281/282 to 1/2, and other values clear both.
    const StampCase cases[] = {
        {"forced: every value written, low 8 bits",
         [] {
             gForceMode = 1;
             // Values above 8 bits show that only the low byte lands in the block.
             gFCWDD = 5, gDSRAT = 0, gFUFP = 7, gDDBCGR = 300, gCRCPPA = 0x1FF;
         },
         block346,
         {{295, 5}, {346, 0}, {302, 7}, {368, 44}, {380, 0xFF}},
         "SFP20B07"},
        {"unforced: byte 295 is never written, zero values clear nothing",
         [] { gFCWDD = 5, gDSRAT = 0, gFUFP = 0, gDDBCGR = 0, gCRCPPA = 0; },
         block346,
         {},
         "SFP20B07"},
        {"unforced: ones switch on",
         [] { gDSRAT = 1, gFUFP = 1, gDDBCGR = 1, gCRCPPA = 1; },
         pattern,
         {{346, 1}, {302, 1}, {368, 1}, {380, 1}},
         "SFP20B07"},
        {"unforced: other values than 1 change nothing",
         [] { gDSRAT = 2, gFUFP = 7, gDDBCGR = 255, gCRCPPA = -1; },
         pattern,
         {},
         "SFP20B07"},
        {"DD2HE 1", [] { gDD2HE = 1; }, pattern, {{341, 1}, {393, 0}}, "SFP20B07"},
        {"DD2HE 2", [] { gDD2HE = 2; }, pattern, {{341, 2}, {393, 1}}, "SFP20B07"},
        {"DD2HE 3, unforced", [] { gDD2HE = 3; }, pattern, {{341, 0}, {393, 0}}, "SFP20B07"},
        {"DD2HE 3, forced",
         [] { gForceMode = 1, gDD2HE = 3; },
         pattern,
         {{341, 0}, {393, 0}, {295, 0}, {346, 0}, {302, 0}, {368, 0}, {380, 0}},
         "SFP20B07"},
        {"DSLP 1", [] { gDSLP = 1; }, pattern, {{281, 1}, {282, 2}}, "SFP20B07"},
        {"DSLP 2", [] { gDSLP = 2; }, pattern, {{281, 0}, {282, 0}}, "SFP20B07"},
        {"forced mode needs exactly 1", [] { gForceMode = 2, gFCWDD = 9; }, pattern, {}, "SFP20B07"},
    };
    for (const StampCase& c : cases) check(c);
}

// A forced FCWDD value is used up by the call that stamps it: the next block stamped in forced
// mode gets 0, and a call in either mode leaves gFCWDD 0; the other options stay set.
TEST(SetInfoBlk, AForcedValueReachesOnlyTheFirstBlockStampedAfterIt) {
    struct Case {
        const char* what;
        int first_mode, second_mode;
        // Byte 295 of pattern() is 91h, which shows where a block was left unstamped.
        uint8_t first_295, second_295;  // pattern()'s byte 295 is 0x80 + 295 * 7, cut to 8 bits
    } cases[] = {
        {"forced twice", 1, 1, 5, 0},
        {"unforced, then forced", 0, 1, static_cast<uint8_t>(0x80 + 295 * 7), 0},
        {"forced, then unforced", 1, 0, 5, static_cast<uint8_t>(0x80 + 295 * 7)},
    };
    for (const Case& c : cases) {
        baseline_settings();
        // DSRAT 3 is neither 1 nor forced-mode input for byte 295, so it only serves to show that
        // its global survives the calls.
        gFCWDD = 5;
        gDSRAT = 3;
        Bytes first = pattern(), second = pattern();
        // Both calls share one capture, so gForceMode can change between them while the printed
        // revisions are discarded.
        capture_stdout([&] {
            gForceMode = c.first_mode;
            SetInfoBlk(first.data());
            // gFCWDD is already 0 after the first call, in either mode. This is why a second
            // forced call writes 0 to byte 295.
            EXPECT_EQ(gFCWDD, 0) << c.what;
            gForceMode = c.second_mode;
            SetInfoBlk(second.data());
        });
        EXPECT_EQ(first[295], c.first_295) << c.what;
        EXPECT_EQ(second[295], c.second_295) << c.what;
        EXPECT_EQ(gFCWDD, 0) << c.what;
        EXPECT_EQ(gDSRAT, 3) << c.what << ": only FCWDD is used up";
    }
}

TEST(SetInfoBlk, BootSettingStampsMarkerSerialAndCapacityModel) {
    // The model field is 40 spaces with the text and its terminating NUL copied in, then
    // pair-swapped. Bytes after the NUL stay spaces.
    auto capacity = [](const char* text) {
        Bytes field(40, ' ');
        std::memcpy(field.data(), text, std::strlen(text) + 1);
        for (size_t i = 0; i < 40; i += 2) std::swap(field[i], field[i + 1]);
        return field;
    };
    const Bytes serial = ata("TRVNEW00000000000042", 20);
    struct Case {
        uint32_t gib;
        const char* model;
    } cases[] = {
        {0, "Tarvik SATA Flash Drive"},   {5, "Tarvik SATA Flash Drive"},   {6, "8GB SATA Flash Drive"},
        {9, "8GB SATA Flash Drive"},      {10, "Tarvik SATA Flash Drive"},  {11, "16GB SATA Flash Drive"},
        {19, "16GB SATA Flash Drive"},    {20, "Tarvik SATA Flash Drive"},  {30, "Tarvik SATA Flash Drive"},
        {31, "32GB SATA Flash Drive"},    {59, "32GB SATA Flash Drive"},    {60, "Tarvik SATA Flash Drive"},
        {61, "64GB SATA Flash Drive"},    {69, "64GB SATA Flash Drive"},    {70, "Tarvik SATA Flash Drive"},
        {125, "Tarvik SATA Flash Drive"}, {126, "128GB SATA Flash Drive"},  {129, "128GB SATA Flash Drive"},
        {130, "Tarvik SATA Flash Drive"}, {250, "Tarvik SATA Flash Drive"}, {251, "256GB SATA Flash Drive"},
        {259, "256GB SATA Flash Drive"},  {260, "Tarvik SATA Flash Drive"}, {4096, "Tarvik SATA Flash Drive"},
    };
    // Only 6-9, 11-19, 31-59, 61-69, 126-129 and 251-259 GiB get a sized model. Every other value,
    // including 10, 60 and 4096, gets the generic one.
    for (const Case& c : cases) {
        StampCase sc{"capacity",
                     [&] {
                         gbootsetting = 1;
                         // The rule reads the value shifted right by 10. For example, 9 << 10 |
                         // 1023 = 10239 still yields 9.
                         m_PhysicalSize = c.gib << 10 | 1023;  // a part GiB is rounded down
                     },
                     pattern, merge(merge(at(36, capacity(c.model)), at(16, serial)), {{76, '3'}}), "SFP20B07"};
        // Tags any failure inside check() with the row's GiB count.
        SCOPED_TRACE(c.gib);
        check(sc);
    }
    const StampCase others[] = {
        {"boot setting with a model given: the model stays the one given",
         [] {
             gbootsetting = 1;
             std::memcpy(gModelName, "Given", 6);
             // 9 GiB would give the 8GB model, so the row shows that a given model takes
             // precedence.
             m_PhysicalSize = 9 << 10;
         },
         pattern,
         merge(merge(at(36,
                        [] {
                            Bytes m(40, 0);
                            std::memcpy(m.data(), "Given", 5);
                            for (size_t i = 0; i < 40; i += 2) std::swap(m[i], m[i + 1]);
                            return m;
                        }()),
                     at(16, serial)),
               {{76, '3'}}),
         "SFP20B07"},
        {"no boot setting: marker, serial and model stay", [] { m_PhysicalSize = 9 << 10; }, pattern, {}, "SFP20B07"},
        {"a boot setting other than 1 counts as none", [] { gbootsetting = 2; }, pattern, {}, "SFP20B07"},
    };
    for (const StampCase& c : others) check(c);
}

}  // namespace
