// FullErase on a real loop device over a temporary file that the test attached itself. Real
// device I/O, simulated clock and machine. It skips itself unless run as root with loop devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "erase/full_erase.h"
#include "loop/loop_device.h"
#include "support/process.h"

namespace {

TEST(LoopDevice, FullEraseWritesFFOverEveryByteOfTheBackingFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    if (::access("/dev/loop-control", W_OK) != 0) GTEST_SKIP() << "no /dev/loop-control on this machine";
    TempDir dir;
    const std::string file = dir.path() + "/disk.img";
    // 1000 sectors: seven chunks of 128 and one of 104.
    const size_t size = 1000 * 512;
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> data(size, static_cast<char>(0xA5));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        ASSERT_TRUE(out.good());
    }
    {
        LoopDevice loop(file);
        if (!loop.attached()) GTEST_SKIP() << loop.error();
        ASSERT_TRUE(loop.ready()) << loop.error();
        EXPECT_EQ(getTotalLBA(loop.fd()), 1000u);
        uint64_t last = 12345;
        EXPECT_EQ(FullErase(loop.fd(), &last), 0);
        EXPECT_EQ(last, 12345u);
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(back.size(), size);
    EXPECT_EQ(back, std::vector<char>(size, static_cast<char>(0xFF)));
}

}  // namespace
