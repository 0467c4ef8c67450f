// Overwriting the whole device with FFh: chunks, progress bar, and what a failure leaves behind.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <morrowkeep/erase/erase_result.h>
#include <morrowkeep/erase/full_erase.h>
#include "erase_fixture.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// This value is written into last before each call, so a case expecting 777 shows that FullErase
// left last alone.
const uint64_t kUntouched = 777;

// An empty range (from == to) is true, which the cases with 0 FFh sectors rely on. to must not
// pass area.size().
bool AllBytes(const std::vector<uint8_t>& area, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to; ++i)
        if (area[i] != value) return false;
    return true;
}

class FullEraseTest : public EraseDrive {};

TEST_F(FullEraseTest, OverwritesEverySectorAndReportsFailures) {
    // 1000 sectors in chunks of 128 give 8 chunks. The figure after each chunk is sectors done
    // times 100 over 1000, rounded down: 128 gives 12, 256 gives 25, and so on, up to 896 giving
    // 89 and 1000 giving 100.
    const std::string eight = Bar(12) + Bar(25) + Bar(38) + Bar(51) + Bar(64) + Bar(76) + Bar(89) + Bar(100);
    // 200 chunks, two to a percent: each figure drawn once.
    std::string each_percent;
    // Chunk k draws 128k*100/25600, which is k/2 rounded down. Chunk 1 draws 0, chunk 2 draws 1,
    // and chunk 3 gives 1 again, so it draws nothing.
    for (int p = 0; p <= 100; ++p) each_percent += Bar(p);
    struct Case {
        const char* what;
        Keys keys;
        int result;
        uint64_t last;
        std::string out;
        uint64_t ff_sectors;  // sectors from 0 that hold FFh afterwards
    };
    // A closing Bar(100) follows the chunk bars only after a good flush; the refused-fsync case
    // stops at the eighth bar. With write-seconds 1, only chunks 1, 3, 5 and 7 draw. write-fail-at
    // 3 fails the third 128-sector write, so sectors 0 to 255 hold FFh and last is 256, that
    // chunk's first sector. With write-limit 32768 each chunk takes two 64-sector writes. The
    // fourth write is chunk 2's second half, so sectors up to 191 hold FFh, yet last is 128.
    const Case cases[] = {
        {"1000 sectors", {{"sectors", "1000"}}, 0, kUntouched, eight + Bar(100), 1000},
        {"one chunk exactly", {{"sectors", "128"}}, 0, kUntouched, Bar(100) + Bar(100), 128},
        {"one sector", {{"sectors", "1"}}, 0, kUntouched, Bar(100) + Bar(100), 1},
        {"a bar redrawn only when its figure moves",
         {{"sectors", "25600"}},
         0,
         kUntouched,
         each_percent + Bar(100),
         25600},
        {"the bar is drawn only in even seconds",
         {{"sectors", "1000"}, {"write-seconds", "1"}},
         0,
         kUntouched,
         Bar(12) + Bar(38) + Bar(64) + Bar(89) + Bar(100),
         1000},
        {"short writes go on with the rest of the chunk",
         {{"sectors", "1000"}, {"write-limit", "4096"}},
         0,
         kUntouched,
         eight + Bar(100),
         1000},
        {"a failed write stops at its chunk",
         {{"sectors", "1000"}, {"write-fail-at", "3"}},
         2,
         256,
         Bar(12) + Bar(25),
         256},
        {"a write failing within a chunk stops at the chunk's first sector",
         {{"sectors", "1000"}, {"write-limit", "32768"}, {"write-fail-at", "4"}},
         2,
         128,
         Bar(12),
         192},
        {"every write refused", {{"sectors", "1000"}, {"refuse", "write"}}, 2, 0, "", 0},
        {"a failed seek", {{"sectors", "1000"}, {"refuse", "seek"}}, 2, 0, "", 0},
        {"a failed flush is a failure, from sector 0", {{"sectors", "1000"}, {"refuse", "fsync"}}, 2, 0, eight, 1000},
        {"a size that can't be read", {{"sectors", "1000"}, {"refuse", "blkgetsize"}}, 4, kUntouched, "", 0},
        {"a size of 0", {{"sectors", "0"}}, 4, kUntouched, "", 0},
    };
    // Each case starts from Fresh and ends in TearDown, so no drive state carries over between
    // cases.
    for (const Case& c : cases) {
        Fresh(c.keys);
        uint64_t last = kUntouched;
        auto [result, out] = Transcript([&] { return FullErase(fd_, &last); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
        // Both sides of the boundary are checked: FFh up to ff_sectors*512 and 00h after it.
        // Writing too few or too many sectors fails the case.
        EXPECT_TRUE(AllBytes(area, 0, c.ff_sectors * 512, 0xFF)) << c.what;
        EXPECT_TRUE(AllBytes(area, c.ff_sectors * 512, area.size(), 0x00)) << c.what;
        EXPECT_TRUE(Commands().empty()) << c.what;
        TearDown();
    }
}

TEST_F(FullEraseTest, WritesChunksOf128SectorsThenTheRestAndFlushes) {
    Fresh({{"sectors", "1000"}});
    uint64_t last = kUntouched;
    Transcript([&] { return FullErase(fd_, &last); });
    std::vector<std::string> expected;
    // The expected log is seven full chunks of 128*512 = 65536 bytes, then the 104 sectors left
    // (1000 - 896) as 53248 bytes at 896*512 = 458752, then a single flush.
    for (int i = 0; i < 7; ++i) expected.push_back("write offset=" + std::to_string(i * 65536) + " len=65536");
    expected.push_back("write offset=458752 len=53248");
    expected.push_back("fsync");
    EXPECT_EQ(drive_->log, expected);
}

TEST_F(FullEraseTest, ShortWritesResumeWhereTheyStopped) {
    Fresh({{"sectors", "130"}, {"write-limit", "40000"}});
    uint64_t last = kUntouched;
    Transcript([&] { return FullErase(fd_, &last); });
    // The first write takes 40000 of 65536 bytes, and the remaining 25536 go out from offset 40000
    // before the next chunk. That next chunk holds the last 2 sectors (1024 bytes) at offset
    // 65536.
    const std::vector<std::string> expected = {
        "write offset=0 len=65536 wrote=40000",
        "write offset=40000 len=25536",
        "write offset=65536 len=1024",
        "fsync",
    };
    EXPECT_EQ(drive_->log, expected);
}

// 68719476736 sectors is 2^36, past 32 bits. A refused size query and a descriptor of -1 both give
// 0.
TEST_F(FullEraseTest, TotalLbaIsTheSizeOrZero) {
    const struct {
        Keys keys;
        uint64_t total;
    } cases[] = {
        {{{"sectors", "1000"}}, 1000},
        {{{"sectors", "68719476736"}}, 68719476736ull},  // 32 TiB: more than 32 bits
        {{{"refuse", "blkgetsize"}}, 0},
    };
    for (const auto& c : cases) {
        Fresh(c.keys);
        EXPECT_EQ(getTotalLBA(fd_), c.total);
        TearDown();
    }
    EXPECT_EQ(getTotalLBA(-1), 0u);
}

// A write error is the chunk that fails, with the system's reason: the writes go out with direct
// I/O, so it does not surface at the final flush without its place. Where direct I/O is refused
// the page cache writes, and the outcome says so.
TEST_F(FullEraseTest, AFailingWriteIsItsChunkWithTheSystemsReason) {
    struct Case {
        const char* what;
        Keys keys;
        int result;
        const char* step;
        uint64_t failed_at;
        int error;
        bool direct, fell_back;
        uint64_t ff_to;               // sectors [0, ff_to) hold FFh afterwards...
        std::vector<uint64_t> holes;  // ...except these, which hold 00h
    };
    const Keys k1000 = {{"sectors", "1000"}};
    // The extra keys are appended after the sector count, so every case keeps 1000 sectors.
    auto with = [&](Keys more) {
        Keys keys = k1000;
        keys.insert(keys.end(), more.begin(), more.end());
        return keys;
    };
    // A bad sector at 300 lies in chunk 256..383, so failed_at is 256 and none of that chunk holds
    // FFh. Sector 999 lies in the short last chunk, which starts at 896. Without direct I/O the
    // writes succeed through the page cache: all 1000 sectors except 300..303 get FFh, and the
    // error shows at the flush with failed_at 0. A write-limit of 40000 is not a whole number of
    // 512-byte sectors, so the rest of that chunk is unaligned; fell_back is set while direct
    // stays true. 32768 is 64 whole sectors.
    const Case cases[] = {
        {"a clean drive", k1000, kEraseOk, "", 0, 0, true, false, 1000, {}},
        {"a bad sector at 0", with({{"bad-sectors", "0+1"}}), kEraseWriteFail, "write", 0, EIO, true, false, 0, {}},
        {"a bad sector in the middle",
         with({{"bad-sectors", "300+4"}}),
         kEraseWriteFail,
         "write",
         256,
         EIO,
         true,
         false,
         256,
         {}},
        {"a bad sector in the last, short chunk",
         with({{"bad-sectors", "999+1"}}),
         kEraseWriteFail,
         "write",
         896,
         EIO,
         true,
         false,
         896,
         {}},
        {"a read-only device", with({{"read-only", "1"}}), kEraseWriteFail, "write", 0, EPERM, true, false, 0, {}},
        {"no direct I/O: the page cache writes, the bad sector shows at the flush",
         with({{"direct-io", "0"}, {"bad-sectors", "300+4"}}),
         kEraseWriteFail,
         "flush",
         0,
         EIO,
         false,
         true,
         1000,
         {300, 301, 302, 303}},
        {"no direct I/O on a clean drive", with({{"direct-io", "0"}}), kEraseOk, "", 0, 0, false, true, 1000, {}},
        {"short writes in whole sectors stay direct",
         with({{"write-limit", "32768"}}),
         kEraseOk,
         "",
         0,
         0,
         true,
         false,
         1000,
         {}},
        {"a short write that leaves the rest unaligned goes on through the page cache",
         with({{"write-limit", "40000"}}),
         kEraseOk,
         "",
         0,
         0,
         true,
         true,
         1000,
         {}},
        {"a failed seek", with({{"refuse", "seek"}}), kEraseWriteFail, "seek", 0, EIO, true, false, 0, {}},
        {"a failed flush after direct writes",
         with({{"refuse", "fsync"}}),
         kEraseWriteFail,
         "flush",
         0,
         EIO,
         true,
         false,
         1000,
         {}},
    };
    for (const Case& c : cases) {
        Fresh(c.keys);
        OverwriteOutcome o;
        auto [result, out] = Transcript([&] { return OverwriteDevice(fd_, &o); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.total, 1000u) << c.what;
        EXPECT_STREQ(o.failed_step, c.step) << c.what;
        EXPECT_EQ(o.failed_at, c.failed_at) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what << ": " << std::strerror(o.error);
        EXPECT_EQ(o.direct, c.direct) << c.what;
        EXPECT_EQ(o.fell_back, c.fell_back) << c.what;
        if (c.fell_back) {
            EXPECT_EQ(o.fallback_error, EINVAL) << c.what;
        }
        // The caller's descriptor is left as it was given.
        EXPECT_EQ(sys_fcntl(fd_, F_GETFL, 0) & O_DIRECT, 0) << c.what;
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
        // ASSERT_TRUE returns from the whole test at the first wrong sector, so no later case runs
        // after one fails.
        for (uint64_t sector = 0; sector < 1000; ++sector) {
            bool hole = std::find(c.holes.begin(), c.holes.end(), sector) != c.holes.end();
            uint8_t want = sector < c.ff_to && !hole ? 0xFF : 0x00;
            ASSERT_TRUE(AllBytes(area, sector * 512, (sector + 1) * 512, want)) << c.what << ": sector " << sector;
        }
        // FullErase's own contract over the same outcome: the failing chunk's first sector.
        Fresh(c.keys);
        uint64_t last = kUntouched;
        EXPECT_EQ(Transcript([&] { return FullErase(fd_, &last); }).first, c.result) << c.what;
        // last is written only on kEraseWriteFail, and then with the outcome's failed_at: 256 for
        // the bad sector at 300, and 0 for a failed flush or seek.
        EXPECT_EQ(last, c.result == kEraseWriteFail ? c.failed_at : kUntouched) << c.what;
        TearDown();
    }
}

TEST_F(FullEraseTest, DirectIoRefusedAtOpenOrMidwayIsSaidWithItsSector) {
    // A device that takes direct I/O only in other sizes refuses the first write: the page cache
    // writes from there, and the outcome says from which sector.
    Fresh({{"sectors", "1000"}, {"write-limit", "40000"}});
    OverwriteOutcome o;
    Transcript([&] { return OverwriteDevice(fd_, &o); });
    EXPECT_TRUE(o.fell_back);
    EXPECT_EQ(o.fallback_at, 0u);
    EXPECT_EQ(o.fallback_error, EINVAL);
    TearDown();

    // A descriptor already opened with O_DIRECT stays so.
    Fresh({{"sectors", "1000"}});
    // The fixture's descriptor is closed and replaced by one opened with O_DIRECT.
    sys_close(fd_);
    fd_ = sys_open("/dev/sda", O_RDWR | O_DIRECT);
    ASSERT_GE(fd_, 0);
    Transcript([&] { return OverwriteDevice(fd_, &o); });
    EXPECT_EQ(o.result, kEraseOk);
    EXPECT_TRUE(o.direct);
    EXPECT_FALSE(o.fell_back);
    EXPECT_NE(sys_fcntl(fd_, F_GETFL, 0) & O_DIRECT, 0);
    TearDown();

    // And a device without it refuses O_DIRECT at open, as the kernel does.
    Fresh({{"sectors", "1000"}, {"direct-io", "0"}});
    // errno is cleared first so the check sees only what the refused open set.
    errno = 0;
    EXPECT_EQ(sys_open("/dev/sda", O_RDWR | O_DIRECT), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
