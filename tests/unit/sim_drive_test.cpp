// The simulated drive's security feature set, storage area and microcode segments, driven
// through the catalogue and the OS seam as the product drives them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/hdreg.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/ata_outcome.h"
#include <morrowkeep/device/ata_passthru.h>
#include "sim/model/features.h"
#include "sim/model/machine.h"
#include "sim/model/microcode.h"
#include "sim/model/storage.h"
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

// Each test starts from a reset machine whose /dev/sda has 16 sectors, 16 * 512 = 8192 bytes,
// which is why the tests write and check 8192 bytes, and with a descriptor opened through the sys_
// seam that the simulation serves.
class SimDrive : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset();
        drive_ = sim::machine().find("/dev/sda");
        // Sizes the storage area before the open, so every write below lands inside it.
        drive_->set("sectors", "16");
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { sys_close(fd_); }
    // A password sector with `text` in the password field.
    static std::vector<unsigned char> sector(const char* text) {
        std::vector<unsigned char> s(512, 0);
        // The password goes in at byte 2 and bytes 0 and 1 stay zero; an empty text gives an
        // all-zero sector.
        std::memcpy(s.data() + 2, text, std::strlen(text));
        return s;
    }
    sim::Drive* drive_ = nullptr;
    int fd_ = -1;
};

// A step: which command, with which password (nullptr: none), and whether the drive takes it.
struct Step {
    enum Kind { SetPassword, Prepare, Unit, Smart } kind;
    const char* password;
    bool ok;
};

// The cases run in one test and call SetUp themselves, which resets the shared machine, so no case
// sees the password, lock or erase left by the one before.
TEST_F(SimDrive, SecurityStateMachine) {
    struct Case {
        const char* what;
        std::function<void(sim::Drive&)> setup;
        std::vector<Step> steps;
        bool erased;
        const char* password_after;
    };
    // This 64-character text is how get("password") reports the password set from a "pw1" sector;
    // the cases whose erase fails expect it unchanged, while "none" means no password.
    const std::string pw1 =
        "70773100000000000000000000000000"
        "00000000000000000000000000000000";  // "pw1"
    const Case cases[] = {
        {"set, prepare, unit with the same password erases and clears the password",
         nullptr,
         {{Step::SetPassword, "pw1", true}, {Step::Prepare, nullptr, true}, {Step::Unit, "pw1", true}},
         true,
         "none"},
        {"unit without a prepare is aborted",
         nullptr,
         {{Step::SetPassword, "pw1", true}, {Step::Unit, "pw1", false}},
         false,
         pw1.c_str()},
        {"a command between prepare and unit cancels the prepare",
         nullptr,
         {{Step::SetPassword, "pw1", true},
          {Step::Prepare, nullptr, true},
          {Step::Smart, nullptr, true},
          {Step::Unit, "pw1", false}},
         false,
         pw1.c_str()},
        {"unit with another password is aborted",
         nullptr,
         {{Step::SetPassword, "pw1", true}, {Step::Prepare, nullptr, true}, {Step::Unit, "pw2", false}},
         false,
         pw1.c_str()},
        {"a frozen drive aborts all three",
         [](sim::Drive& d) { d.set("frozen", "1"); },
         {{Step::SetPassword, "pw1", false}, {Step::Prepare, nullptr, false}, {Step::Unit, "pw1", false}},
         false,
         "none"},
        {"a locked drive refuses a new password but erases with its own",
         [](sim::Drive& d) {
             // Stores the password directly rather than through SET PASSWORD, which a locked drive
             // refuses, as this case's first step shows.
             d.set("password", "707731");
             d.set("locked", "1");
         },
         {{Step::SetPassword, "pw2", false}, {Step::Prepare, nullptr, true}, {Step::Unit, "pw1", true}},
         true,
         "none"},
        {"a drive without a password erases with any",
         nullptr,
         {{Step::Prepare, nullptr, true}, {Step::Unit, "any", true}},
         true,
         "none"},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.setup) c.setup(*drive_);
        // 0x5A fills the whole 8192-byte area, so zeros at its first and last byte show that an
        // erase covered all of it.
        std::vector<unsigned char> data(8192, 0x5A);
        ASSERT_EQ(sys_pwrite(fd_, data.data(), data.size(), 0), 8192) << c.what;
        for (const Step& s : c.steps) {
            std::vector<unsigned char> sec = sector(s.password ? s.password : "");
            // Only whether the SMART read succeeds is checked; it stands as an unrelated command
            // between prepare and unit.
            unsigned char smart[512];
            bool ok = false;
            switch (s.kind) {
                case Step::SetPassword: ok = SecuritySetPassword(fd_, sec.data()); break;
                case Step::Prepare: ok = SecurityErasePrepare(fd_, nullptr); break;
                case Step::Unit: ok = SecurityEraseUnit(fd_, sec.data()); break;
                case Step::Smart: ok = SMART_READ_DATA(fd_, smart); break;
            }
            // The step's index is its distance from the start of the case's vector.
            EXPECT_EQ(ok, s.ok) << c.what << ", step " << (&s - c.steps.data());
        }
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
        EXPECT_EQ(area[0], c.erased ? 0x00 : 0x5A) << c.what;
        EXPECT_EQ(area[8191], c.erased ? 0x00 : 0x5A) << c.what;
        EXPECT_EQ(drive_->get("password"), c.password_after) << c.what;
        // No case ends locked: the locked case's erase clears the lock along with the password.
        EXPECT_EQ(drive_->get("locked"), "0") << c.what;
        TearDown();
    }
}

TEST_F(SimDrive, SecurityWordOfIdentifyFollowsTheState) {
    unsigned char id[512];
    auto word128 = [&] {
        EXPECT_EQ(sys_ioctl(fd_, HDIO_GET_IDENTITY, id), 0);
        // << binds tighter than |, so this is byte 256 plus byte 257 shifted up, word 128 of
        // IDENTIFY read little-endian.
        return id[256] | id[257] << 8;
    };
    // Only bit 0 is set at first; each later state adds one bit: 0x2 when a password is set, 0x4
    // when locked, 0x8 when frozen.
    EXPECT_EQ(word128(), 0x0001);
    std::vector<unsigned char> sec = sector("pw");
    ASSERT_TRUE(SecuritySetPassword(fd_, sec.data()));
    EXPECT_EQ(word128(), 0x0003);  // enabled
    drive_->set("locked", "1");
    EXPECT_EQ(word128(), 0x0007);
    drive_->set("frozen", "1");
    EXPECT_EQ(word128(), 0x000F);
}

// ERASE UNIT takes erase-seconds; past the time-out its request carries the kernel ends the
// request there with DID_TIME_OUT, as for a command in `timeout`, and the drive erases on without
// reporting its end: the storage is zero, the password stays.
TEST_F(SimDrive, EraseUnitTakesItsVirtualTimeWithinItsTimeOut) {
    // Each case pits the drive's erase time against the time-out the request carries.
    struct Case {
        const char* what;
        const char* seconds;
        unsigned timeout_ms;  // 0: the catalogue's fixed 50 s
        bool ok;
        long long elapsed;
        const char* password;
    };
    // The stored form of the "pw" sector, as get("password") reports it, kept when the erase
    // outlives the time-out.
    const std::string pw = "7077" + std::string(60, '0');
    const Case cases[] = {
        {"90 s within 120 s", "90", 120000, true, 90, "none"},
        {"90 s under the fixed 50 s", "90", 0, false, 50, pw.c_str()},
        {"50 s just within 50 s", "50", 0, true, 50, "none"},
        {"3,600 s under 50 s", "3600", 50000, false, 50, pw.c_str()},
        {"3,600 s within 7,800 s", "3600", 7800000, true, 3600, "none"},
    };
    for (const Case& c : cases) {
        SetUp();
        drive_->set("erase-seconds", c.seconds);
        std::vector<unsigned char> sec = sector("pw");
        std::vector<unsigned char> data(16 * 512, 0x5A);
        ASSERT_EQ(sys_pwrite(fd_, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        ASSERT_TRUE(SecuritySetPassword(fd_, sec.data()));
        ASSERT_TRUE(SecurityErasePrepare(fd_, nullptr));
        // sys_time is the simulation's clock, so the erase's seconds pass without real waiting.
        time_t before = sys_time();
        // A hand-built 12-byte ATA pass-through CDB, sent with the password sector as its 512
        // bytes of data.
        unsigned char cdb[12] = {0xA1, 0x0A, 0x37, 0, 0, 0, 0, 0, 0xE0, 0xF4, 0, 0};
        AtaOutcome outcome;
        // A zero timeout_ms picks the call without a time-out of its own, which uses the
        // catalogue's fixed 50 s.
        if (c.timeout_ms)
            scsi_task_file_timeout_outcome(fd_, cdb, sec.data(), 512, kDirToDevice, c.timeout_ms, &outcome);
        else
            scsi_task_file_outcome(fd_, cdb, sec.data(), 512, kDirToDevice, &outcome);
        // The call itself succeeds even on a time-out; the failure shows only in host_status.
        EXPECT_EQ(outcome.result, 0) << c.what;
        EXPECT_EQ(outcome.host_status, c.ok ? 0 : 0x03) << c.what << ": DID_TIME_OUT";
        EXPECT_EQ(ata_outcome_ok(outcome), c.ok) << c.what;
        // The elapsed time is the smaller of erase time and time-out: 90 against 120 gives 90, 90
        // against 50 gives 50, and 50 against 50 still succeeds, so a time equal to the time-out
        // counts as within it.
        EXPECT_EQ(sys_time() - before, c.elapsed) << c.what;
        EXPECT_EQ(drive_->get("password"), c.password) << c.what;
        EXPECT_EQ(sim::storage_area(*drive_), std::vector<uint8_t>(16 * 512, 0)) << c.what << ": erased either way";
        TearDown();
    }
}

// DISABLE PASSWORD takes the user password off with that password; a power cycle locks a drive
// whose password is set, and a locked drive keeps it.
TEST_F(SimDrive, DisablePasswordAndThePowerCycleLock) {
    std::vector<unsigned char> pw = sector("pw"), other = sector("px");
    auto password = [&] { return drive_->get("password"); };
    // With no password set there is nothing to disable, so the drive refuses.
    EXPECT_FALSE(SecurityDisablePassword(fd_, pw.data())) << "no password set";
    ASSERT_TRUE(SecuritySetPassword(fd_, pw.data()));
    // Kept to show that the refused calls below leave the stored password untouched.
    const std::string set = password();
    EXPECT_FALSE(SecurityDisablePassword(fd_, other.data())) << "the wrong password";
    EXPECT_EQ(password(), set);
    // The 16-byte entry point takes the password off as well.
    EXPECT_TRUE(SecurityDisablePassword16(fd_, pw.data()));
    EXPECT_EQ(password(), "none");
    // With no password set, a power cycle leaves the drive unlocked.
    sim::power_cycle(*drive_);
    EXPECT_EQ(drive_->get("locked"), "0") << "no password, no lock";
    ASSERT_TRUE(SecuritySetPassword(fd_, pw.data()));
    sim::power_cycle(*drive_);
    EXPECT_EQ(drive_->get("locked"), "1");
    EXPECT_EQ(drive_->get("power-cycles"), "58");
    EXPECT_FALSE(SecurityDisablePassword(fd_, pw.data())) << "locked";
    EXPECT_EQ(password(), set);
    // Unlocked by hand so that the next refusal comes from the frozen state alone.
    drive_->set("locked", "0");
    drive_->set("frozen", "1");
    EXPECT_FALSE(SecurityDisablePassword(fd_, pw.data())) << "frozen";
    drive_->set("frozen", "0");
    EXPECT_TRUE(SecurityDisablePassword(fd_, pw.data()));
    // The drive's log records the command exactly as sent, with its direction and data length.
    EXPECT_EQ(drive_->log.back(), "ata A1 0A 37 00 00 00 00 00 E0 F6 00 00 dir=2 len=512");
}

TEST_F(SimDrive, StorageWritesAndTheirFaults) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> keys;
        // first and second are the results of the writes at offsets 0 and 2048, seek of lseek to
        // 512 and flush of fsync.
        ssize_t first, second;  // results of two 2048-byte writes
        off_t seek;
        int flush;
        std::vector<std::string> log;
    };
    // write-limit 1536 cuts each 2048-byte write short, write-fail-at 2 fails only the second
    // write, and refuse makes writes, seeks and flushes each return -1; seeks add no log entry in
    // any case.
    const Case cases[] = {
        {"plain", {}, 2048, 2048, 512, 0, {"write offset=0 len=2048", "write offset=2048 len=2048", "fsync"}},
        {"short writes",
         {{"write-limit", "1536"}},
         1536,
         1536,
         512,
         0,
         {"write offset=0 len=2048 wrote=1536", "write offset=2048 len=2048 wrote=1536", "fsync"}},
        {"the second write fails",
         {{"write-fail-at", "2"}},
         2048,
         -1,
         512,
         0,
         {"write offset=0 len=2048", "write offset=2048 len=2048 failed", "fsync"}},
        {"writes, seeks and flushes refused",
         {{"refuse", "write,seek,fsync"}},
         -1,
         -1,
         -1,
         -1,
         {"write offset=0 len=2048 failed", "write offset=2048 len=2048 failed", "fsync failed"}},
    };
    for (const Case& c : cases) {
        SetUp();
        // The keys are set after SetUp's reset, so each case starts with only its own faults.
        for (const auto& kv : c.keys) drive_->set(kv.first, kv.second);
        std::vector<unsigned char> data(2048, 0xC3);
        EXPECT_EQ(sys_pwrite(fd_, data.data(), data.size(), 0), c.first) << c.what;
        EXPECT_EQ(sys_pwrite(fd_, data.data(), data.size(), 2048), c.second) << c.what;
        EXPECT_EQ(sys_lseek(fd_, 512, SEEK_SET), c.seek) << c.what;
        EXPECT_EQ(sys_fsync(fd_), c.flush) << c.what;
        EXPECT_EQ(drive_->log, c.log) << c.what;
        TearDown();
    }
}

TEST_F(SimDrive, MicrocodeSegmentsRebuildTheImage) {
    // 197632 bytes; i * 7 + i / 512 differs from sector to sector, so a piece placed at the wrong
    // offset would not rebuild the same image.
    std::vector<unsigned char> image(3 * 65536 + 1024);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + i / 512);
    // Pieces of 128 sectors, a short one, then a command without data, as the download flows send.
    ASSERT_TRUE(WriteMicrocode(fd_, image.data(), 128, 0, 65536));
    ASSERT_TRUE(WriteMicrocode(fd_, image.data() + 65536, 128, 128, 65536));
    // The vendor variant's piece becomes segment 2, whose device byte is 0xA0 where the others
    // carry 0xE0.
    ASSERT_TRUE(WriteMicrocode_Orvane(fd_, image.data() + 2 * 65536, 128, 256, 65536));
    ASSERT_TRUE(WriteMicrocode(fd_, image.data() + 3 * 65536, 2, 384, 1024));
    ASSERT_TRUE(WriteMicrocode(fd_, nullptr, 0, 386, 0));
    // Five calls give five segments, the last at offset 386 with no sectors and no data; joined in
    // order, the segments give back the image.
    std::vector<sim::MicrocodeSegment> segments = sim::microcode_segments(*drive_);
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[2].device, 0xA0);
    EXPECT_EQ(segments[3].device, 0xE0);
    EXPECT_EQ(segments[4].offset, 386u);
    EXPECT_EQ(segments[4].sectors, 0u);
    EXPECT_TRUE(segments[4].data.empty());
    EXPECT_EQ(sim::microcode_image(*drive_), image);
    EXPECT_EQ(drive_->get("microcode-segments"), "5");
}

}  // namespace

// A leading zero stays decimal, so "010" is 10 and not 8; 0x and 0X mark hex, 0x1F being 31 and
// 0XC4 196; empty text reads as 0.
TEST(SimDriveKeys, NumbersAreDecimalOrHexNeverOctal) {
    struct Case {
        const char* text;
        long long value;
    };
    const Case cases[] = {{"010", 10}, {"0", 0}, {"", 0}, {"0x1F", 31}, {"0XC4", 196}, {"2048", 2048}};
    sim::machine().reset();
    sim::Drive& d = *sim::machine().find("/dev/sda");
    for (const Case& c : cases) {
        d.set("sectors", c.text);
        EXPECT_EQ(d.num("sectors"), c.value) << c.text;
    }
}

// Every key has a feature that registers it, for SATA or NVMe drives: a key that no feature
// registers would abort at its first use.
TEST(SimDriveKeys, EveryKeyBelongsToAFeature) {
    // A name registered for neither SATA nor NVMe drives would abort at its first use.
    for (const sim::KeyName& k : sim::kKeyNames)
        EXPECT_TRUE(sim::find_key(k.name, sim::Kind::Sata) || sim::find_key(k.name, sim::Kind::Nvme)) << k.name;
    sim::machine().reset();
    const sim::Drive& sata = *sim::machine().find("/dev/sda");
    // Frozen is registered for the SATA drive and not for the NVMe one.
    EXPECT_TRUE(sata.has(sim::Key::Frozen));
    EXPECT_FALSE(sim::machine().find("/dev/nvme0")->has(sim::Key::Frozen));
}

// A key the drive does not have is a fault of the model or the test: it aborts loudly in every
// build instead of reading as empty or 0.
TEST(SimDriveKeysDeathTest, AKeyTheDriveLacksAborts) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    sim::machine().reset();
    sim::Drive& sata = *sim::machine().find("/dev/sda");
    sim::Drive& nvme = *sim::machine().find("/dev/nvme0");
    // A misspelt key, or one with a trailing space, is not matched or trimmed: it aborts with a
    // message naming the drive's kind and the key as given.
    EXPECT_DEATH(sata.get("forzen"), "a sata drive has no key forzen");
    EXPECT_DEATH(sata.num("no-such-key"), "a sata drive has no key no-such-key");
    EXPECT_DEATH(sata.set("frozen ", "1"), "a sata drive has no key frozen ");
    // The typed key aborts the same way when the NVMe drive lacks it, for reads and numeric writes
    // alike.
    EXPECT_DEATH(nvme.get(sim::Key::Frozen), "a nvme drive has no key frozen");
    EXPECT_DEATH(nvme.set_num(sim::Key::EraseSeconds, 3), "a nvme drive has no key erase-seconds");
}
