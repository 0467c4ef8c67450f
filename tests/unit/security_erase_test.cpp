// SecurityErase end to end on the simulated drive: the way chosen by the frozen bit, the security
// sequence with its waiting messages, the overwrite with its bar, and every status line.
#include <string>
#include <vector>

#include <climits>

#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/erase/crypto_scramble.h>
#include <morrowkeep/erase/security_erase.h>
#include "erase_fixture.h"
#include "sim/model/features.h"
#include "sim/model/kernel.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Each waiting message starts with a carriage return so it rewrites the same terminal line. The
// first of the four is padded with three spaces to the width of the three-dot text, which it
// overwrites when the cycle wraps.
const std::string kWait = "\r\t\tPlease wait, this may take several minutes";
const std::string kWaits[4] = {kWait + "   ", kWait + ".", kWait + "..", kWait + "..."};

// Each command line appears as the simulated drive logs it: the 12-byte block, then direction and
// length. The four differ only in the command byte (F1h, F3h, F4h, F6h), and of them only PREPARE
// carries no data.
const std::string kSetPassword = "ata A1 0A 37 00 00 00 00 00 E0 F1 00 00 dir=2 len=512";
const std::string kPrepare = "ata A1 06 00 00 00 00 00 00 E0 F3 00 00 dir=0 len=0";
const std::string kUnit = "ata A1 0A 37 00 00 00 00 00 E0 F4 00 00 dir=2 len=512";
const std::string kDisable = "ata A1 0A 37 00 00 00 00 00 E0 F6 00 00 dir=2 len=512";
const std::string kRemoved = "Security password removed\n";
const std::string kNotRemoved = "Security password could NOT be removed: the drive will lock at its next power cycle\n";

// Waiting messages number `from` to `to` - 1, cycling through the four texts.
std::string Waits(int from, int to) {
    // For example, Waits(1, 6) gives the ".", "..", "..." and padded texts, then "." again, one
    // per index.
    std::string s;
    for (int i = from; i < to; ++i) s += kWaits[i % 4];
    return s;
}

class SecurityEraseTest : public EraseDrive {
protected:
    void SetUp() override {
        EraseDrive::SetUp();
        // Cleared for each test, so a test without ERASE UNIT cannot see a time-out from an
        // earlier one.
        last_unit_timeout_ = 0;
        // The time-out that the last ERASE UNIT request carried, as the kernel received it.
        sim::machine().on_command = [this](const sim::Drive&) {
            const sim::KernelTrace& t = sim::kernel_trace();
            // Opcode A1h at byte 0 and F4h at byte 9 pick out the ERASE UNIT block from every
            // other pass-through. The SG time-out it carries is what the time-out cases compare.
            if (t.has_sg && t.cdb[0] == 0xA1 && t.cdb[9] == 0xF4) last_unit_timeout_ = t.sg.timeout;
        };
    }
    // The hook captures this, so it is cleared with the fixture and no later command calls into an
    // object that is gone.
    ~SecurityEraseTest() override { sim::machine().on_command = nullptr; }
    unsigned last_unit_timeout_ = 0;
    // Fills the storage with 5Ah so that a wipe, or its absence, shows.
    void Fill() {
        // The size comes from the drive's sectors key at 512 bytes each. One pwrite covers it all,
        // and a short write stops the test.
        std::vector<unsigned char> data(static_cast<size_t>(drive_->num("sectors")) * 512, 0x5A);
        ASSERT_EQ(sys_pwrite(fd_, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    }
};

TEST_F(SecurityEraseTest, NotFrozenRunsTheSecuritySequenceWithWaitingMessages) {
    // The waiting messages after the first grow with the erase time: Waits(1, 3) adds two for 3
    // seconds, and Waits(1, 0) adds none.
    for (int seconds : {0, 3, 6}) {
        Fresh({{"erase-seconds", std::to_string(seconds)}});
        Fill();
        time_t start = sys_time();
        auto [result, out] = Transcript([&] { return SecurityErase(fd_); });
        EXPECT_EQ(result, 0) << seconds;
        EXPECT_EQ(out, "DoSecurityErase\n" + kWaits[0] + "SecurityErasePrepare\nSecurityEraseUnit\n" +
                           Waits(1, seconds) + "SecurityErase  Done\n" + kSuccess)
            << seconds;
        EXPECT_EQ(out.find(kPassword), std::string::npos) << "the password is never printed";
        EXPECT_EQ(Commands(), (std::vector<std::string>{kSetPassword, kPrepare, kUnit})) << seconds;
        // SET PASSWORD and ERASE UNIT carried the same sector: word 0 zero, then the password.
        const std::vector<uint8_t>* sent = drive_->find_blob("security-sectors");
        // Two 512-byte sectors were sent, SET PASSWORD's and then ERASE UNIT's, and both must hold
        // the layout checked below.
        ASSERT_TRUE(sent && sent->size() == 1024) << seconds;
        std::vector<uint8_t> sector(512, 0);
        // Bytes 0 and 1 stay zero and 31 password bytes follow from byte 2. The rest of the sector
        // stays zero.
        std::copy(kPassword, kPassword + 31, sector.begin() + 2);
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), sent->begin())) << seconds;
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), sent->begin() + 512)) << seconds;
        // A successful erase leaves every byte of the storage zero, in place of the 5Ah fill.
        EXPECT_EQ(sim::storage_area(*drive_), std::vector<uint8_t>(sim::storage_area(*drive_).size(), 0)) << seconds;
        EXPECT_EQ(drive_->get("password"), "none") << seconds;
        // The status line waited for the waiting thread, which ends within a second of the
        // sequence: at its next wake-up, one second after its first message when ERASE UNIT takes
        // no time.
        EXPECT_EQ(sys_time() - start, seconds == 0 ? 1 : seconds) << seconds;
        TearDown();
    }
}

TEST_F(SecurityEraseTest, AFailingStepEndsTheSequenceWithCode8) {
    const std::string head = "DoSecurityErase\n" + kWaits[0];
    const std::string tail = "SecurityErase  Done\n" + kSecurityFailed;
    struct Case {
        const char* what;
        Keys keys;
        std::string out;
        std::vector<std::string> commands;
    };
    // When the kernel refuses SET PASSWORD, nothing reaches the drive and the command list is
    // empty. When the drive aborts it or is locked, the command is still logged. In these cases
    // DISABLE PASSWORD and its removed line follow only a failure after SET PASSWORD took. In the
    // time-out case ERASE UNIT shows one message per second up to 50 s, and Waits(1, 50) gives 49.
    const Case cases[] = {
        {"SET PASSWORD aborted", {{"fail", "security-set-password"}}, head + tail, {kSetPassword}},
        {"SET PASSWORD refused by the kernel", {{"refuse", "security-set-password"}}, head + tail, {}},
        {"SET PASSWORD on a locked drive", {{"locked", "1"}}, head + tail, {kSetPassword}},
        {"the identity can't be read, so a frozen drive counts as not frozen",
         {{"frozen", "1"}, {"refuse", "hdio-get-identity"}},
         head + tail,
         {kSetPassword}},
        {"ERASE PREPARE aborted",
         {{"fail", "security-erase-prepare"}},
         head + "SecurityErasePrepare\n" + kRemoved + tail,
         {kSetPassword, kPrepare, kDisable}},
        {"ERASE UNIT aborted",
         {{"fail", "security-erase-unit"}},
         head + "SecurityErasePrepare\nSecurityEraseUnit\n" + kRemoved + tail,
         {kSetPassword, kPrepare, kUnit, kDisable}},
        {"ERASE UNIT runs into the 50-second time-out",
         {{"timeout", "security-erase-unit"}},
         head + "SecurityErasePrepare\nSecurityEraseUnit\n" + Waits(1, 50) + kRemoved + tail,
         {kSetPassword, kPrepare, kUnit, kDisable}},
    };
    for (const Case& c : cases) {
        Fresh(c.keys);
        Fill();
        auto [result, out] = Transcript([&] { return SecurityErase(fd_); });
        EXPECT_EQ(result, 8) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(Commands(), c.commands) << c.what;
        // The 5Ah fill still at the first byte shows that no step erased anything.
        EXPECT_EQ(sim::storage_area(*drive_)[0], 0x5A) << c.what;
        EXPECT_EQ(drive_->get("password"), "none") << c.what << ": never set, or taken off again";
        TearDown();
    }
}

// A failed PREPARE or ERASE UNIT after SET PASSWORD took: DISABLE PASSWORD takes the password off
// again with the same sector; when that fails too the drive keeps it and locks at its next power
// cycle. The result stays 8. Commands: 1 HDIO_GET_IDENTITY, 2 SET PASSWORD, 3 PREPARE, 4 ERASE
// UNIT, then DISABLE PASSWORD.
TEST_F(SecurityEraseTest, AFailedEraseTakesThePasswordOffAgain) {
    const std::string head = "DoSecurityErase\n" + kWaits[0] + "SecurityErasePrepare\n";
    const std::string tail = "SecurityErase  Done\n" + kSecurityFailed;
    const std::string pw = "6572617365";  // "erase"
    struct Case {
        const char* what;
        const char* fail_at;
        std::string out;
        std::vector<std::string> commands;
        bool kept;
    };
    const Case cases[] = {
        {"PREPARE fails", "3", head + kRemoved + tail, {kSetPassword, kPrepare, kDisable}, false},
        {"ERASE UNIT fails",
         "4",
         head + "SecurityEraseUnit\n" + kRemoved + tail,
         {kSetPassword, kPrepare, kUnit, kDisable},
         false},
        {"PREPARE and DISABLE fail", "3,4", head + kNotRemoved + tail, {kSetPassword, kPrepare, kDisable}, true},
        {"ERASE UNIT and DISABLE fail",
         "4,5",
         head + "SecurityEraseUnit\n" + kNotRemoved + tail,
         {kSetPassword, kPrepare, kUnit, kDisable},
         true},
    };
    for (const Case& c : cases) {
        // fail-at lists commands by their order, with HDIO_GET_IDENTITY counting as 1. "3,4" fails
        // PREPARE and then DISABLE, which is the fourth command when ERASE UNIT never runs. "4,5"
        // fails ERASE UNIT and then DISABLE.
        Fresh({{"fail-at", c.fail_at}});
        auto [result, out] = Transcript([&] { return SecurityErase(fd_); });
        EXPECT_EQ(result, 8) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(Commands(), c.commands) << c.what;
        const std::vector<uint8_t>* sent = drive_->find_blob("security-sectors");
        // At least SET PASSWORD's sector was sent. DISABLE's sector, when it reached the drive, is
        // the last 512 bytes.
        ASSERT_TRUE(sent && sent->size() >= 512) << c.what;
        // The sector that DISABLE PASSWORD carried, when the drive ran it, was SET PASSWORD's.
        if (!c.kept) {
            // Checked only when DISABLE succeeded: the last sector sent must match the first byte
            // for byte.
            EXPECT_TRUE(std::equal(sent->begin(), sent->begin() + 512, sent->end() - 512)) << c.what;
        }
        EXPECT_EQ(drive_->get("password") != "none", c.kept) << c.what;
        // A kept password begins with pw, and a removed one, "none", does not.
        EXPECT_EQ(drive_->get("password").compare(0, pw.size(), pw) == 0, c.kept) << c.what;
        sim::power_cycle(*drive_);
        // Only a drive that kept the password comes back locked after the power cycle.
        EXPECT_EQ(drive_->get("locked"), c.kept ? "1" : "0") << c.what << ": after a power cycle";
        TearDown();
    }
}

// ERASE UNIT's time-out comes from the drive's estimate for the erase sent (word 89: normal),
// twice over plus ten minutes; without one, from the capacity; never below 50 s. The simulator
// ends an erase that outlasts its request's time-out, so a time-out too short fails here.
TEST_F(SecurityEraseTest, EraseUnitTimeOutFromTheDrivesEstimate) {
    struct Case {
        const char* what;
        Keys keys;
        int result;
        unsigned timeout_ms;  // of the last ERASE UNIT request
    };
    // Word 89 = 30 means 60 minutes, so the time-out is 2 x 3,600 s + 600 s = 7,800 s, or
    // 7,800,000 ms. 0x801E keeps 0x1E = 30 in its low bits and gives the same. Without an
    // estimate, 78,125,000 sectors are 40,000,000,000 bytes and get 2,000 s, one second per
    // 20,000,000 bytes, so a 3,000 s erase outlasts it and fails. With word 89 = 255,
    // 7,812,500,000 sectors give 200,000 s by capacity, more than the 508-minute bound's 61,560 s,
    // and the larger wins.
    const Case cases[] = {
        {"3,600 s erase, estimate 60 min", {{"erase-seconds", "3600"}, {"erase-estimate", "30"}}, 0, 7800000},
        {"the extended format", {{"erase-seconds", "3600"}, {"erase-estimate", "0x801E"}}, 0, 7800000},
        {"only the enhanced estimate: a normal erase has none",
         {{"erase-seconds", "3600"}, {"enhanced-erase-estimate", "30"}},
         8,
         50000},
        {"no estimate, 1 MiB: 50 s at least", {{"erase-seconds", "2"}}, 0, 50000},
        {"no estimate, 40,000,000,000 bytes: 2,000 s",
         {{"erase-seconds", "1900"}, {"sectors", "78125000"}},
         0,
         2000000},
        {"no estimate, a 3,000 s erase outlasts the capacity bound",
         {{"erase-seconds", "3000"}, {"sectors", "78125000"}},
         8,
         2000000},
        {"an estimate that is a lower bound meets the capacity bound",
         {{"erase-seconds", "100"}, {"erase-estimate", "255"}, {"sectors", "7812500000"}},
         0,
         200000000},
        {"a 48-bit count the drive does not claim (word 83 bit 10 clear): the 28-bit count",
         {{"erase-seconds", "100"}, {"sectors", "1000000000"}, {"lba48", "0"}},
         0,
         6870000},
        {"no identity: the size from BLKGETSIZE",
         {{"erase-seconds", "1900"}, {"sectors", "78125000"}, {"refuse", "hdio-get-identity"}},
         0,
         2000000},
    };
    for (const Case& c : cases) {
        Fresh(c.keys);
        auto [result, out] = Transcript([&] { return SecurityErase(fd_); });
        EXPECT_EQ(result, c.result) << c.what;
        bool unit_seen = false;
        // ERASE UNIT goes out in every case, even those that fail, so the time-out compared
        // belongs to this case's request.
        for (const std::string& line : Commands()) unit_seen = unit_seen || line == kUnit;
        EXPECT_TRUE(unit_seen) << c.what;
        // At 20,000,000 bytes per second, 1,000,000,000 sectors would need 25,600 s. With word 83
        // bit 10 clear, only the 28-bit count is used and the time-out is 6,870 s.
        EXPECT_EQ(last_unit_timeout_, c.timeout_ms) << c.what;
        // A drive still erasing aborts DISABLE PASSWORD: after a time-out the password stays, and
        // the library says it could not be removed.
        if (c.result == 0) {
            EXPECT_EQ(drive_->get("password"), "none") << c.what;
        } else {
            EXPECT_NE(drive_->get("password"), "none") << c.what;
            EXPECT_NE(out.find("could NOT be removed"), std::string::npos) << c.what << out;
        }
        TearDown();
    }
}

TEST(EraseUnitTimeout, Rule) {
    struct Case {
        const char* what;
        uint16_t word89, word90;
        bool enhanced;
        uint64_t sectors;
        unsigned ms;
    };
    // Word 89 = 1 is 2 minutes, giving 2 x 120 s + 600 s = 840 s. With enhanced set, word 90 is
    // used instead, and a zero word 90 falls back to capacity even though word 89 holds 30. 2^40
    // sectors need far more milliseconds than an unsigned holds, so the result stays at UINT_MAX,
    // about 49.7 days.
    const Case cases[] = {
        {"estimate 2 min", 1, 0, false, 0, (2 * 2 * 60 + 600) * 1000},
        {"estimate 60 min", 30, 0, false, 2048, (2 * 60 * 60 + 600) * 1000},
        {"enhanced: word 90", 30, 60, true, 0, (2 * 120 * 60 + 600) * 1000},
        {"enhanced without its estimate: capacity", 30, 0, true, 78125000, 2000 * 1000},
        {"no estimate, small drive: 50 s", 0, 0, false, 2048, 50 * 1000},
        {"no estimate, no size: 50 s", 0, 0, false, 0, 50 * 1000},
        {"lower bound 508 min, small drive", 255, 0, false, 2048, (2 * 508 * 60 + 600) * 1000},
        {"a bound past 49 days holds at the largest time-out", 0, 0, false, uint64_t(1) << 40, UINT_MAX},
    };
    for (const Case& c : cases) {
        AtaIdentifyData id = {};
        // Identify words are little-endian: word n is byte 2n (low) and byte 2n + 1 (high).
        id.bytes[89 * 2] = static_cast<unsigned char>(c.word89);
        id.bytes[89 * 2 + 1] = static_cast<unsigned char>(c.word89 >> 8);
        id.bytes[90 * 2] = static_cast<unsigned char>(c.word90);
        id.bytes[90 * 2 + 1] = static_cast<unsigned char>(c.word90 >> 8);
        EXPECT_EQ(erase_unit_timeout_ms(id, c.enhanced, c.sectors), c.ms) << c.what;
    }
}

TEST_F(SecurityEraseTest, FrozenOverwritesWithFFAndSendsNoSecurityCommand) {
    // 1000 sectors make 7 chunks of 128 and a last chunk of 104. After each chunk the bar shows
    // the floored share written: 128 of 1000 is 12%, 768 is 76%, and the last is 100%.
    const std::string eight = Bar(12) + Bar(25) + Bar(38) + Bar(51) + Bar(64) + Bar(76) + Bar(89) + Bar(100);
    struct Case {
        const char* what;
        Keys keys;
        int result;
        std::string out;
        bool all_ff;
    };
    // A failing second write (write-fail-at 2) stops after the first chunk's bar with code 2. A
    // size the kernel refuses stops before any write with code 4.
    const Case cases[] = {
        {"1000 sectors", {{"frozen", "1"}, {"sectors", "1000"}}, 0, "FullErase\n" + eight + Bar(100) + kSuccess, true},
        {"a failed write",
         {{"frozen", "1"}, {"sectors", "1000"}, {"write-fail-at", "2"}},
         2,
         "FullErase\n" + Bar(12) + kWriteFailed,
         false},
        {"a size that can't be read",
         {{"frozen", "1"}, {"sectors", "1000"}, {"refuse", "blkgetsize"}},
         4,
         "FullErase\n" + kOpenFailed,
         false},
    };
    for (const Case& c : cases) {
        Fresh(c.keys);
        auto [result, out] = Transcript([&] { return SecurityErase(fd_); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        // A frozen drive gets no ATA command at all, whether the overwrite succeeds or fails.
        EXPECT_TRUE(Commands().empty()) << c.what;
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
        // 1000 sectors of 512 bytes; only the full overwrite leaves every byte FFh.
        EXPECT_EQ(area.size(), 512000u) << c.what;
        EXPECT_EQ(area == std::vector<uint8_t>(area.size(), 0xFF), c.all_ff) << c.what;
        TearDown();
    }
}

TEST_F(SecurityEraseTest, CryptoScrambleExt) {
    struct Case {
        const char* what;
        Keys keys;
        int result;
        const char* scrambles;
    };
    // Any failure returns 10, and no case prints anything.
    const Case cases[] = {
        {"the drive scrambles", {}, 0, "1"},
        {"the drive aborts", {{"fail", "crypto-scramble-ext"}}, 10, "0"},
        {"the kernel refuses", {{"refuse", "crypto-scramble-ext"}}, 10, "0"},
        {"a locked drive aborts", {{"locked", "1"}}, 10, "0"},
    };
    for (const Case& c : cases) {
        Fresh(c.keys);
        Fill();
        auto [result, out] = Transcript([&] { return DoCryptoScrambleExt(fd_); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out, "") << c.what;
        // The drive's crypto-scrambles count reaches 1 only when the command took.
        EXPECT_EQ(drive_->get("crypto-scrambles"), c.scrambles) << c.what;
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
        // The 5Ah fill survives exactly when the result is non-zero, so a scramble the drive ran
        // must change the storage.
        EXPECT_EQ(area == std::vector<uint8_t>(area.size(), 0x5A), c.result != 0) << c.what;
        TearDown();
    }
}

}  // namespace
