// Requests to the block-device node: the size in sectors and the kernel's IDENTIFY copy.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>

#include "device/block_device.h"
#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/identify_data.h>
#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Starts each test with a reset machine, /dev/sda open, and a pointer to its simulated drive so
// tests can set faults on it.
class BlockDevice : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset();
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
        drive_ = sim::machine().find("/dev/sda");
    }
    void TearDown() override { sys_close(fd_); }
    int fd_ = -1;
    sim::Drive* drive_ = nullptr;
};

// The output starts at 77. When the ioctl is refused, or when the descriptor is not open,
// block_device_sectors returns false and leaves that 77 in place.
TEST_F(BlockDevice, Sectors) {
    struct Case {
        const char* what;
        const char* sectors;
        const char* refuse;
        bool ok;
        unsigned long value;
    };
    const Case cases[] = {
        {"answered", "1000", "none", true, 1000},
        {"one sector", "1", "none", true, 1},
        {"refused: value left alone", "1000", "blkgetsize", false, 77},
    };
    for (const Case& c : cases) {
        drive_->set("sectors", c.sectors);
        drive_->set("refuse", c.refuse);
        unsigned long sectors = 77;
        EXPECT_EQ(block_device_sectors(fd_, &sectors), c.ok) << c.what;
        EXPECT_EQ(sectors, c.value) << c.what;
    }
    unsigned long sectors = 77;
    EXPECT_FALSE(block_device_sectors(fd_ + 1000, &sectors));
    EXPECT_EQ(sectors, 77u);
}

// HDIO_GET_IDENTITY must return the same 512 bytes as a direct IDENTIFY, including the frozen
// security bit the drive was given. When it is refused, the buffer stays all zeros.
TEST_F(BlockDevice, HdioIdentityIsTheDrivesIdentifyData) {
    drive_->set("frozen", "1");
    AtaIdentifyData kernel = {}, direct = {};
    ASSERT_TRUE(hdio_identity(fd_, kernel.bytes));
    ASSERT_TRUE(Identify(fd_, direct.bytes));
    EXPECT_EQ(std::memcmp(kernel.bytes, direct.bytes, sizeof kernel.bytes), 0);
    EXPECT_TRUE(kernel.security_bit(AtaIdentifyData::kSecurityFrozen));

    drive_->set("refuse", "hdio-get-identity");
    AtaIdentifyData untouched = {};
    EXPECT_FALSE(hdio_identity(fd_, untouched.bytes));
    for (unsigned char b : untouched.bytes) ASSERT_EQ(b, 0);
}

}  // namespace
