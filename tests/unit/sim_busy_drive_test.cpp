// SPDX-License-Identifier: Apache-2.0
// The simulated SATA drive while it erases on its own: a sanitize under way, or a security erase
// that outlasted its request's time-out, makes it abort the writes the kernel hands it until it
// is done; and what a program flushed with fsync is on the drive whatever becomes of the
// program, as the next program to open the machine sees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/ata_outcome.h"
#include <morrowkeep/device/ata_passthru.h>
#include "sim/model/machine.h"
#include "sim/model/storage.h"
#include "support/process.h"
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

class SimBusyDrive : public ::testing::Test {
public:  // the cases' steps reach the drive through the fixture
    void SetUp() override {
        sim::machine().reset();
        drive_ = sim::machine().find("/dev/sda");
        drive_->set("sectors", "16");
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { sys_close(fd_); }

    // ERASE PREPARE and ERASE UNIT (no password set) with a 50 s time-out.
    bool security_erase() {
        std::vector<unsigned char> sector(512, 0);
        if (!SecurityErasePrepare(fd_, nullptr)) return false;
        unsigned char cdb[12] = {0xA1, 0x0A, 0x37, 0, 0, 0, 0, 0, 0xE0, 0xF4, 0, 0};
        AtaOutcome outcome;
        scsi_task_file_timeout_outcome(fd_, cdb, sector.data(), 512, kDirToDevice, 50000, &outcome);
        return ata_outcome_ok(outcome);
    }

    sim::Drive* drive_ = nullptr;
    int fd_ = -1;
};

TEST_F(SimBusyDrive, AbortsWritesWhileItSanitizesOrStillErases) {
    struct Case {
        const char* what;
        std::function<bool(SimBusyDrive&)> start;  // true when the drive took the command
        unsigned busy_seconds;                     // how long it goes on after the start
    } cases[] = {
        {"crypto scramble of 600 s",
         [](SimBusyDrive& t) {
             t.drive_->set("sanitize-seconds", "600");
             return CryptoScrambleExt16(t.fd_, nullptr);
         },
         600},
        {"block erase of 60 s",
         [](SimBusyDrive& t) {
             t.drive_->set("sanitize-seconds", "60");
             t.drive_->set("block-erase-feature", "1");
             return BlockEraseExt16(t.fd_, nullptr);
         },
         60},
        {"security erase of 3,600 s past its 50 s time-out",
         [](SimBusyDrive& t) {
             t.drive_->set("erase-seconds", "3600");
             return !t.security_erase();  // it timed out
         },
         3550},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_TRUE(c.start(*this)) << c.what;
        const std::vector<uint8_t> before = sim::storage_area(*drive_);
        std::vector<uint8_t> data(512, 0x5A);
        errno = 0;
        EXPECT_EQ(sys_pwrite(fd_, data.data(), data.size(), 512), -1) << c.what;
        EXPECT_EQ(errno, EIO) << c.what;
        EXPECT_EQ(sim::storage_area(*drive_), before) << c.what << ": nothing kept";
        EXPECT_EQ(drive_->log.back(), "write offset=512 len=512 failed") << c.what;

        sys_sleep(c.busy_seconds - 1);
        EXPECT_EQ(sys_pwrite(fd_, data.data(), data.size(), 512), -1) << c.what << ": a second before its end";
        sys_sleep(1);
        EXPECT_EQ(sys_pwrite(fd_, data.data(), data.size(), 512), 512) << c.what << ": once it is done";
        EXPECT_EQ(sim::storage_area(*drive_)[512], 0x5A) << c.what;
        TearDown();
    }
}

// The machine kept in a folder is what the next program sees: a positioned write is there once it
// was flushed, not before (a program killed before its fsync loses what the page cache held).
TEST(SimStorageKept, AnFsyncKeepsWhatWasWritten) {
    for (bool flushed : {false, true}) {
        TempDir dir;
        std::string error;
        ASSERT_TRUE(sim::open_machine(dir.path(), &error)) << error;
        sim::machine().reset();
        sim::machine().find("/dev/sda")->set("sectors", "16");
        ASSERT_TRUE(sim::machine().save(&error)) << error;
        int fd = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> data(1024, 0xA5);
        ASSERT_EQ(sys_pwrite(fd, data.data(), data.size(), 1024), 1024);
        if (flushed) {
            EXPECT_EQ(sys_fsync(fd), 0);
        }
        sys_close(fd);

        ASSERT_TRUE(sim::machine().load(dir.path(), &error)) << error;  // as the next program
        sim::Drive* d = sim::machine().find("/dev/sda");
        ASSERT_NE(d, nullptr);
        const std::vector<uint8_t>& area = sim::storage_area(*d);
        EXPECT_EQ(area[1024], flushed ? 0xA5 : 0x00) << (flushed ? "flushed" : "not flushed");
        EXPECT_EQ(area[2047], flushed ? 0xA5 : 0x00);
        EXPECT_EQ(area[2048], 0x00);
        sim::machine().load("", &error);  // back to a machine in memory only
    }
}

}  // namespace
