// SecurityErase end to end on the simulated drive: the way chosen by the frozen bit, the security
// sequence with its waiting messages, the overwrite with its bar, and every status line.
#include <string>
#include <vector>

#include "erase/crypto_scramble.h"
#include "erase/security_erase.h"
#include "erase_fixture.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

const std::string kWait = "\r\t\tPlease wait, this may take several minutes";
const std::string kWaits[4] = {kWait + "   ", kWait + ".", kWait + "..", kWait + "..."};

const std::string kSetPassword = "ata A1 0A 37 00 00 00 00 00 E0 F1 00 00 dir=2 len=512";
const std::string kPrepare = "ata A1 06 00 00 00 00 00 00 E0 F3 00 00 dir=0 len=0";
const std::string kUnit = "ata A1 0A 37 00 00 00 00 00 E0 F4 00 00 dir=2 len=512";

// Waiting messages number `from` to `to` - 1, cycling through the four texts.
std::string Waits(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += kWaits[i % 4];
    return s;
}

class SecurityEraseTest : public EraseDrive {
protected:
    // Fills the storage with 5Ah so that a wipe, or its absence, shows.
    void Fill() {
        std::vector<unsigned char> data(static_cast<size_t>(drive_->num("sectors")) * 512, 0x5A);
        ASSERT_EQ(sys_pwrite(fd_, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    }
};

TEST_F(SecurityEraseTest, NotFrozenRunsTheSecuritySequenceWithWaitingMessages) {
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
        ASSERT_TRUE(sent && sent->size() == 1024) << seconds;
        std::vector<uint8_t> sector(512, 0);
        std::copy(kPassword, kPassword + 31, sector.begin() + 2);
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), sent->begin())) << seconds;
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), sent->begin() + 512)) << seconds;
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
    const Case cases[] = {
        {"SET PASSWORD aborted", {{"fail", "security-set-password"}}, head + tail, {kSetPassword}},
        {"SET PASSWORD refused by the kernel", {{"refuse", "security-set-password"}}, head + tail, {}},
        {"SET PASSWORD on a locked drive", {{"locked", "1"}}, head + tail, {kSetPassword}},
        {"the identity can't be read, so a frozen drive counts as not frozen",
         {{"frozen", "1"}, {"refuse", "hdio-get-identity"}}, head + tail, {kSetPassword}},
        {"ERASE PREPARE aborted", {{"fail", "security-erase-prepare"}}, head + "SecurityErasePrepare\n" + tail,
         {kSetPassword, kPrepare}},
        {"ERASE UNIT aborted", {{"fail", "security-erase-unit"}},
         head + "SecurityErasePrepare\nSecurityEraseUnit\n" + tail, {kSetPassword, kPrepare, kUnit}},
        {"ERASE UNIT runs into the 50-second time-out", {{"timeout", "security-erase-unit"}},
         head + "SecurityErasePrepare\nSecurityEraseUnit\n" + Waits(1, 50) + tail, {kSetPassword, kPrepare, kUnit}},
    };
    for (const Case& c : cases) {
        Fresh(c.keys);
        Fill();
        auto [result, out] = Transcript([&] { return SecurityErase(fd_); });
        EXPECT_EQ(result, 8) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(Commands(), c.commands) << c.what;
        EXPECT_EQ(sim::storage_area(*drive_)[0], 0x5A) << c.what;
        TearDown();
    }
}

TEST_F(SecurityEraseTest, FrozenOverwritesWithFFAndSendsNoSecurityCommand) {
    const std::string eight = Bar(12) + Bar(25) + Bar(38) + Bar(51) + Bar(64) + Bar(76) + Bar(89) + Bar(100);
    struct Case {
        const char* what;
        Keys keys;
        int result;
        std::string out;
        bool all_ff;
    };
    const Case cases[] = {
        {"1000 sectors", {{"frozen", "1"}, {"sectors", "1000"}}, 0, "FullErase\n" + eight + Bar(100) + kSuccess, true},
        {"a failed write", {{"frozen", "1"}, {"sectors", "1000"}, {"write-fail-at", "2"}}, 2,
         "FullErase\n" + Bar(12) + kWriteFailed, false},
        {"a size that can't be read", {{"frozen", "1"}, {"sectors", "1000"}, {"refuse", "blkgetsize"}}, 4,
         "FullErase\n" + kOpenFailed, false},
    };
    for (const Case& c : cases) {
        Fresh(c.keys);
        auto [result, out] = Transcript([&] { return SecurityErase(fd_); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_TRUE(Commands().empty()) << c.what;
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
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
        EXPECT_EQ(drive_->get("crypto-scrambles"), c.scrambles) << c.what;
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
        EXPECT_EQ(area == std::vector<uint8_t>(area.size(), 0x5A), c.result != 0) << c.what;
        TearDown();
    }
}

}  // namespace
