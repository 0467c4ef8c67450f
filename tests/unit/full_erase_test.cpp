// Overwriting the whole device with FFh: chunks, progress bar, and what a failure leaves behind.
#include <string>
#include <vector>

#include "erase/full_erase.h"
#include "erase_fixture.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

const uint64_t kUntouched = 777;

bool AllBytes(const std::vector<uint8_t>& area, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to; ++i)
        if (area[i] != value) return false;
    return true;
}

class FullEraseTest : public EraseDrive {};

TEST_F(FullEraseTest, OverwritesEverySectorAndReportsFailures) {
    const std::string eight = Bar(12) + Bar(25) + Bar(38) + Bar(51) + Bar(64) + Bar(76) + Bar(89) + Bar(100);
    struct Case {
        const char* what;
        Keys keys;
        int result;
        uint64_t last;
        std::string out;
        uint64_t ff_sectors;  // sectors from 0 that hold FFh afterwards
    };
    const Case cases[] = {
        {"1000 sectors", {{"sectors", "1000"}}, 0, kUntouched, eight + Bar(100), 1000},
        {"one chunk exactly", {{"sectors", "128"}}, 0, kUntouched, Bar(100) + Bar(100), 128},
        {"one sector", {{"sectors", "1"}}, 0, kUntouched, Bar(100) + Bar(100), 1},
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
    for (const Case& c : cases) {
        Fresh(c.keys);
        uint64_t last = kUntouched;
        auto [result, out] = Transcript([&] { return FullErase(fd_, &last); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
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
    for (int i = 0; i < 7; ++i) expected.push_back("write offset=" + std::to_string(i * 65536) + " len=65536");
    expected.push_back("write offset=458752 len=53248");
    expected.push_back("fsync");
    EXPECT_EQ(drive_->log, expected);
}

TEST_F(FullEraseTest, ShortWritesResumeWhereTheyStopped) {
    Fresh({{"sectors", "130"}, {"write-limit", "40000"}});
    uint64_t last = kUntouched;
    Transcript([&] { return FullErase(fd_, &last); });
    const std::vector<std::string> expected = {
        "write offset=0 len=65536 wrote=40000",
        "write offset=40000 len=25536",
        "write offset=65536 len=1024",
        "fsync",
    };
    EXPECT_EQ(drive_->log, expected);
}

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

}  // namespace
