// What the transports hand the kernel and what they give back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device/ata_outcome.h"
#include <morrowkeep/device/ata_passthru.h>
#include <morrowkeep/device/identify.h>
#include "sim/model/kernel.h"
#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Each test starts from a reset simulated machine with /dev/sda open. The kernel trace is cleared
// after the open, so it holds only the requests the test itself sends. sent() reads the last
// sg_io_hdr the simulated kernel received, so it has to be read after the call under test.
class AtaPassThru : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset();
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
        sim::kernel_trace() = sim::KernelTrace{};
    }
    void TearDown() override { sys_close(fd_); }
    const sg_io_hdr_t& sent() { return sim::kernel_trace().sg; }
    int fd_ = -1;
};

// The test IDENTIFY block is copied into a local array before each call, because the 12-byte
// transport writes sense bytes back over the caller's block.
const unsigned char kIdentify12[12] = {0xA1, 0x08, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00};

// Directions 0, 1 and 2 map to SG_DXFER_NONE, FROM_DEV and TO_DEV, and an unknown direction 7
// leaves dxfer_direction at 0. The 12-byte form uses a 50000 timeout, where the 16-byte form uses
// 5000. Both allow 32 bytes of sense.
TEST_F(AtaPassThru, TwelveByteHeaderFields) {
    struct Case {
        int direction;
        int dxfer_direction;
    };
    const Case cases[] = {{0, SG_DXFER_NONE}, {1, SG_DXFER_FROM_DEV}, {2, SG_DXFER_TO_DEV}, {7, 0}};
    unsigned char data[512];
    for (const Case& c : cases) {
        unsigned char cdb[12];
        std::memcpy(cdb, kIdentify12, 12);
        scsiTaskFile(fd_, cdb, data, 512, c.direction);
        ASSERT_TRUE(sim::kernel_trace().has_sg);
        EXPECT_EQ(sent().interface_id, 'S');
        EXPECT_EQ(sent().dxfer_direction, c.dxfer_direction) << c.direction;
        EXPECT_EQ(sent().cmd_len, 12);
        EXPECT_EQ(sent().mx_sb_len, 32);
        EXPECT_EQ(sent().dxfer_len, 512u);
        EXPECT_EQ(sent().dxferp, data);
        EXPECT_EQ(sent().timeout, 50000u);
        EXPECT_EQ(sent().iovec_count, 0);
        EXPECT_EQ(sent().flags, 0u);
        EXPECT_EQ(sent().pack_id, 0);
        EXPECT_EQ(sent().usr_ptr, nullptr);
        // cmdp points at the transport's own buffer, yet the trace shows the same 12 bytes. So the
        // caller's array is free to be overwritten afterwards.
        EXPECT_NE(sent().cmdp, cdb) << "the transport sends its own copy";
        EXPECT_EQ(std::memcmp(sim::kernel_trace().cdb, kIdentify12, 12), 0);
    }
}

// Unlike the 16-byte form, the 12-byte form does not rewrite byte 2 to match the direction
// argument. The block goes out exactly as the caller built it.
TEST_F(AtaPassThru, TwelveByteBlockGoesOutAsBuiltEvenAgainstTheDirection) {
    unsigned char cdb[12] = {0xA1, 0x0A, 0x37, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xF1, 0x00, 0x00};
    unsigned char expected[12];
    std::memcpy(expected, cdb, 12);
    unsigned char data[512] = {};
    scsiTaskFile(fd_, cdb, data, 512, kDirFromDevice);
    EXPECT_EQ(std::memcmp(sim::kernel_trace().cdb, expected, 12), 0);
}

// For the 16-byte form, byte 2 is chosen from the direction alone, whatever the caller put there.
// Direction 0 gives 0x20, 1 gives 0x2E, 2 gives 0x26 (even when the caller wrote 0x37), and an
// unknown 5 gives 0x00. The change is made on the copy that is sent, and the caller's array is
// left unchanged.
TEST_F(AtaPassThru, SixteenByteFormSetsByte2FromTheDirectionAndLeavesTheBlock) {
    struct Case {
        int direction;
        unsigned char callers_byte2;
        unsigned char sent_byte2;
    };
    const Case cases[] = {{0, 0x00, 0x20}, {1, 0x00, 0x2E}, {2, 0x37, 0x26}, {5, 0x37, 0x00}};
    for (const Case& c : cases) {
        unsigned char cdb[16] = {0x85, 0x06, c.callers_byte2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x40, 0xE5, 0x00};
        unsigned char before[16];
        std::memcpy(before, cdb, 16);
        unsigned char data[512] = {};
        // Non-data rows pass a null buffer with length 0, and data rows pass 512 bytes.
        scsiTaskFile16(fd_, cdb, c.direction == 0 ? nullptr : data, c.direction == 0 ? 0 : 512, c.direction);
        EXPECT_EQ(std::memcmp(cdb, before, 16), 0) << "the caller's block is only read";
        EXPECT_EQ(sent().cmd_len, 16);
        EXPECT_EQ(sent().timeout, 5000u);
        EXPECT_EQ(sent().mx_sb_len, 32);
        unsigned char expected[16];
        std::memcpy(expected, before, 16);
        expected[2] = c.sent_byte2;
        EXPECT_EQ(std::memcmp(sim::kernel_trace().cdb, expected, 16), 0) << c.direction;
    }
}

TEST_F(AtaPassThru, NonDataWithNullBufferIsAValidSubmission) {
    unsigned char cdb[16] = {0x85, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xE5, 0};
    EXPECT_EQ(scsiTaskFile16(fd_, cdb, nullptr, 0, kDirNone), 0);
    EXPECT_EQ(sent().dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(sent().dxferp, nullptr);
}

// After the call, the 12-byte block holds sense bytes 8 to 19, so what lands there depends on the
// sense layout. Older fixed sense brings the error and status registers (0x04, 0x41). Descriptor
// sense brings the descriptor header 09h 0Ch. SAT fixed sense and both no-sense rows leave zeros.
// A refusal also returns -1.
TEST_F(AtaPassThru, TwelveByteBlockReceivesSenseBytes8To19) {
    struct Case {
        const char* what;
        const char* fault;
        const char* sense;
        int result;
        unsigned char block[12];
    };
    const Case cases[] = {
        {"success without sense", "none", "fixed-legacy", 0, {}},
        {"refused by the kernel", "refuse", "fixed-legacy", -1, {}},
        {"aborted, older libata layout",
         "fail",
         "fixed-legacy",
         0,
         {0x04, 0x41, 0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"aborted, SAT fixed layout",
         "fail",
         "fixed",
         0,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"aborted, descriptor layout",
         "fail",
         "descriptor",
         0,
         {0x09, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        sim::Drive* d = sim::machine().find("/dev/sda");
        // All three drive settings are written in every row, so a fault set by an earlier row does
        // not carry over.
        d->set("fail", std::string(c.fault) == "fail" ? "identify" : "none");
        d->set("refuse", std::string(c.fault) == "refuse" ? "identify" : "none");
        d->set("sense", c.sense);
        unsigned char cdb[12];
        std::memcpy(cdb, kIdentify12, 12);
        unsigned char data[512];
        EXPECT_EQ(scsiTaskFile(fd_, cdb, data, 512, kDirFromDevice), c.result) << c.what;
        EXPECT_EQ(std::memcmp(cdb, c.block, 12), 0) << c.what;
    }
}

// The ioctl itself succeeds, so the call returns 0. The failure shows only in the outcome: status
// 0x02, driver status 0x08 and 18 bytes of fixed sense.
TEST_F(AtaPassThru, OutcomeCarriesWhatTheKernelReported) {
    sim::machine().find("/dev/sda")->set("fail", "identify");
    unsigned char cdb[12];
    std::memcpy(cdb, kIdentify12, 12);
    unsigned char data[512];
    AtaOutcome o;
    EXPECT_EQ(scsi_task_file_outcome(fd_, cdb, data, 512, kDirFromDevice, &o), 0);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.status, 0x02);
    EXPECT_EQ(o.driver_status, 0x08);
    EXPECT_EQ(o.sense_len, 18);
    EXPECT_EQ(o.sense[0], 0x70);
    EXPECT_EQ(o.sense[2], 0x0B);
    EXPECT_EQ(o.sense[9], 0x41);
}

// Each fault of the simulated kernel and drive lands in its own category; errno is kept only
// when the ioctl failed.
TEST_F(AtaPassThru, OutcomeCategoryAndErrno) {
    using C = AtaOutcomeCategory;
    struct Case {
        const char* key;
        const char* sense;
        C category;
        int error_number;
    };
    const Case cases[] = {
        {"none", "fixed-legacy", C::Ok, 0},           {"refuse", "fixed-legacy", C::RefusedByKernel, EIO},
        {"timeout", "fixed-legacy", C::Transport, 0}, {"fail", "fixed-legacy", C::DriveError, 0},
        {"fail", "fixed", C::DriveError, 0},          {"fail", "descriptor", C::DriveError, 0},
    };
    for (const Case& c : cases) {
        sim::Drive* d = sim::machine().find("/dev/sda");
        // Only the row's key is set to "identify" and the other two are reset to "none", so
        // exactly one fault is active.
        for (const char* key : {"refuse", "timeout", "fail"})
            d->set(key, key == std::string(c.key) ? "identify" : "none");
        d->set("sense", c.sense);
        unsigned char cdb[12];
        std::memcpy(cdb, kIdentify12, 12);
        unsigned char data[512];
        AtaOutcome o;
        // errno is cleared first so that a leftover value cannot pass as error_number. Only the
        // refusal row expects a nonzero one.
        errno = 0;
        scsi_task_file_outcome(fd_, cdb, data, 512, kDirFromDevice, &o);
        EXPECT_EQ(ata_outcome_category(o), c.category) << c.key << " " << c.sense;
        EXPECT_EQ(o.error_number, c.error_number) << c.key << " " << c.sense;
    }
    AtaOutcome o;
    unsigned char cdb[12];
    std::memcpy(cdb, kIdentify12, 12);
    unsigned char data[512];
    // A descriptor 1000 above the open one is not open. The call returns -1, the outcome is
    // RefusedByKernel, and the errno kept is EBADF.
    EXPECT_EQ(scsi_task_file_outcome(fd_ + 1000, cdb, data, 512, kDirFromDevice, &o), -1);
    EXPECT_EQ(ata_outcome_category(o), C::RefusedByKernel);
    EXPECT_EQ(o.error_number, EBADF);
}

// Identify gives false both for -1 and for a number that was never opened, and true only for the
// fixture's descriptor.
TEST_F(AtaPassThru, IdentifyFailsOnADescriptorThatIsNotOpen) {
    unsigned char data[512];
    EXPECT_FALSE(Identify(-1, data));
    EXPECT_FALSE(Identify(fd_ + 1000, data));
    EXPECT_TRUE(Identify(fd_, data));
}

TEST_F(AtaPassThru, AZeroLengthTransferInADataDirectionIsNoFault) {
    // The block layer carries a zero-length request as one without data.
    unsigned char cdb[12] = {0xA1, 0x0A, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x92, 0x00, 0x00};
    EXPECT_EQ(scsiTaskFile(fd_, cdb, nullptr, 0, kDirToDevice), 0);
    // The drive's log shows the request arrived with dir=2 and len=0, exactly as sent.
    EXPECT_EQ(sim::machine().find("/dev/sda")->log.back(), "ata A1 0A 06 03 00 00 00 00 E0 92 00 00 dir=2 len=0");
}

}  // namespace
