// FullErase on a real loop device over a temporary file that the test attached itself. Real
// device I/O, simulated clock and machine. It skips itself unless run as root with loop devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <morrowkeep/erase/erase_result.h>
#include <morrowkeep/erase/full_erase.h>
#include "erase/read_back.h"
#include <morrowkeep/sys/sys.h>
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

// A backing file of `sectors` sectors of A5h.
std::string backing_file(const TempDir& dir, size_t sectors) {
    const std::string file = dir.path() + "/disk.img";
    std::ofstream out(file, std::ios::binary);
    std::vector<char> data(sectors * 512, static_cast<char>(0xA5));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return out.good() ? file : "";
}

// On a real block device the writes go out with direct I/O, and a write-protected device fails
// at its first chunk with the kernel's own reason, not at the final flush.
TEST(LoopDevice, OverwriteWritesDirectlyAndAWriteProtectedDeviceSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    if (::access("/dev/loop-control", W_OK) != 0) GTEST_SKIP() << "no /dev/loop-control on this machine";
    struct Case {
        bool read_only;
        int result;
        int error;
        char byte_after;  // every byte of the backing file afterwards
    } cases[] = {
        {false, kEraseOk, 0, static_cast<char>(0xFF)},
        {true, kEraseWriteFail, EPERM, static_cast<char>(0xA5)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = backing_file(dir, 1000);
        ASSERT_FALSE(file.empty());
        {
            LoopDevice loop(file, c.read_only);
            if (!loop.attached()) GTEST_SKIP() << loop.error();
            ASSERT_TRUE(loop.ready()) << loop.error();
            OverwriteOutcome o;
            EXPECT_EQ(OverwriteDevice(loop.fd(), &o), c.result) << c.read_only;
            EXPECT_EQ(o.error, c.error) << c.read_only;
            EXPECT_TRUE(o.direct) << c.read_only;
            EXPECT_FALSE(o.fell_back) << c.read_only;
            EXPECT_EQ(o.failed_at, 0u) << c.read_only;
            EXPECT_STREQ(o.failed_step, c.result == kEraseOk ? "" : "write") << c.read_only;
            EXPECT_EQ(::fcntl(loop.fd(), F_GETFL) & O_DIRECT, 0) << c.read_only;
        }
        std::ifstream in(file, std::ios::binary);
        std::vector<char> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(back, std::vector<char>(1000 * 512, c.byte_after)) << c.read_only;
    }
}

// Reading back goes to the device, past the page cache: a sector changed underneath (in the
// backing file) after the overwrite is found, whole and in a sample that reads its chunk.
TEST(LoopDevice, ReadBackSeesWhatTheDeviceHoldsNotTheCache) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    if (::access("/dev/loop-control", W_OK) != 0) GTEST_SKIP() << "no /dev/loop-control on this machine";
    TempDir dir;
    const std::string file = backing_file(dir, 1000);
    ASSERT_FALSE(file.empty());
    LoopDevice loop(file);
    if (!loop.attached()) GTEST_SKIP() << loop.error();
    ASSERT_TRUE(loop.ready()) << loop.error();
    uint64_t last = 0;
    ASSERT_EQ(FullErase(loop.fd(), &last), 0);
    // Fill the device's page cache with FFh, then change sectors 950 and 951 underneath it.
    std::vector<char> cached(1000 * 512);
    ASSERT_EQ(::pread(loop.fd(), cached.data(), cached.size(), 0), static_cast<ssize_t>(cached.size()));
    {
        int f = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(f, 0);
        std::vector<char> zeros(2 * 512, 0);
        ASSERT_EQ(::pwrite(f, zeros.data(), zeros.size(), 950 * 512), static_cast<ssize_t>(zeros.size()));
        ASSERT_EQ(::fsync(f), 0);
        ::close(f);
    }
    struct Case {
        unsigned sample_per;
        uint64_t sectors_read;
    } cases[] = {{0, 1000}, {100, 128 + 104}};
    for (const Case& c : cases) {
        ReadBackPlan plan;
        plan.sample_per = c.sample_per;
        ReadBackOutcome o;
        EXPECT_FALSE(ReadBack(loop.fd(), plan, &o)) << c.sample_per;
        EXPECT_TRUE(o.direct) << c.sample_per;
        EXPECT_EQ(o.sectors_read, c.sectors_read) << c.sample_per;
        EXPECT_EQ(o.differing, 2u) << c.sample_per;
        EXPECT_EQ(o.first_differing, 950u) << c.sample_per;
    }
}

}  // namespace

namespace {

// The real request queue (io_uring, or one request at a time where the kernel has none) on a
// temporary file: every request finishes once, with its own tag and byte count, whatever the
// depth, and the file holds what each write put at its offset.
TEST(LinuxIoQueue, EveryRequestFinishesOnceWithItsOwnResult) {
    struct Case {
        unsigned depth;
        unsigned requests;
    } cases[] = {{1, 5}, {4, 33}, {64, 200}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.path() + "/file";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        SysIoQueue* q = sys_ioq_open(fd, c.depth);
        ASSERT_NE(q, nullptr);
        std::vector<std::vector<char>> blocks(c.requests);
        std::vector<int> seen(c.requests, 0);
        unsigned sent = 0, back = 0;
        while (back < c.requests) {
            while (sent < c.requests && sent - back < c.depth) {
                // Written from the end of the file to its start.
                const unsigned block = c.requests - 1 - sent;
                blocks[block].assign(4096, static_cast<char>('a' + block % 26));
                SysIoRequest r;
                r.write = true;
                r.data = blocks[block].data();
                r.length = 4096;
                r.offset = static_cast<off_t>(block) * 4096;
                r.tag = block;
                ASSERT_TRUE(sys_ioq_submit(q, r)) << c.depth;
                ++sent;
            }
            SysIoResult done;
            ASSERT_TRUE(sys_ioq_wait(q, &done)) << c.depth;
            ASSERT_LT(done.tag, c.requests);
            EXPECT_EQ(done.moved, 4096) << c.depth << ": " << done.error;
            ++seen[done.tag];
            ++back;
        }
        SysIoResult none;
        EXPECT_FALSE(sys_ioq_wait(q, &none)) << c.depth;
        // Reads of every block, all in flight where the depth allows, finish with the bytes written.
        std::vector<char> read(4096);
        for (unsigned block = 0; block < c.requests; ++block) {
            SysIoRequest r;
            r.data = read.data();
            r.length = 4096;
            r.offset = static_cast<off_t>(block) * 4096;
            r.tag = block;
            ASSERT_TRUE(sys_ioq_submit(q, r));
            SysIoResult done;
            ASSERT_TRUE(sys_ioq_wait(q, &done));
            EXPECT_EQ(done.tag, block);
            EXPECT_EQ(read, blocks[block]) << c.depth << ": block " << block;
        }
        // A read past the end moves nothing; a request on a descriptor opened for reading only,
        // a write, fails with the kernel's reason.
        SysIoRequest past;
        past.data = read.data();
        past.length = 4096;
        past.offset = static_cast<off_t>(c.requests) * 4096;
        ASSERT_TRUE(sys_ioq_submit(q, past));
        SysIoResult done;
        ASSERT_TRUE(sys_ioq_wait(q, &done));
        EXPECT_EQ(done.moved, 0);
        sys_ioq_close(q);
        int ro = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(ro, 0);
        q = sys_ioq_open(ro, c.depth);
        ASSERT_NE(q, nullptr);
        SysIoRequest write;
        write.write = true;
        write.data = read.data();
        write.length = 4096;
        ASSERT_TRUE(sys_ioq_submit(q, write));
        ASSERT_TRUE(sys_ioq_wait(q, &done));
        EXPECT_EQ(done.moved, -1);
        EXPECT_EQ(done.error, EBADF);
        sys_ioq_close(q);
        ::close(ro);
        ::close(fd);
        for (unsigned block = 0; block < c.requests; ++block) EXPECT_EQ(seen[block], 1) << c.depth << ": " << block;
    }
}

}  // namespace
