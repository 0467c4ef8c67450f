// SPDX-License-Identifier: Apache-2.0
// Reading a drive back after an erasure: every sector or an even sample of its chunks, what
// differs and where, what could not be read, and reads that come from the drive, not the cache.
#include <cerrno>
#include <string>
#include <vector>

#include <morrowkeep/erase/full_erase.h>
#include "erase/read_back.h"
#include "erase_fixture.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Fixture on the simulated drive of EraseDrive. Overwritten gives each read-back case a drive that
// FullErase has already written, so any difference comes only from the keys that case adds.
class ReadBackTest : public EraseDrive {
protected:
    // The drive as the overwrite leaves it.
    void Overwritten(const Keys& keys) {
        Fresh(keys);
        // Transcript runs the erase and returns its result with its printed text. Both are dropped
        // here, because the cases check only what ReadBack finds afterwards.
        Transcript([&] {
            uint64_t last = 0;
            return FullErase(fd_, &last);
        });
    }
};

TEST_F(ReadBackTest, FindsTheFirstAndCountsTheSectorsThatDiffer) {
    struct Case {
        const char* what;
        Keys keys;
        unsigned sample_per;
        uint64_t chunks_read, sectors_read, differing, first_differing, unreadable, first_unreadable;
        bool direct;
    };
    // With 1000 sectors the drive splits into 8 chunks of 128 sectors, and the last holds 1000 - 7
    // x 128 = 104, so a full read reads 8 chunks and 1000 sectors. In "writes lost in two places"
    // the keys list 999 before 7, yet first_differing is 7, the lowest sector, and the 1 + 2 lost
    // sectors give 3.
    const Case cases[] = {
        {"a clean drive, every sector", {}, 0, 8, 1000, 0, 0, 0, 0, true},
        {"writes lost in the middle", {{"lost-writes", "500+3"}}, 0, 8, 1000, 3, 500, 0, 0, true},
        {"writes lost in two places", {{"lost-writes", "999+1,7+2"}}, 0, 8, 1000, 3, 7, 0, 0, true},
        {"a lost write in the first sector", {{"lost-writes", "0+1"}}, 0, 8, 1000, 1, 0, 0, 0, true},
        // 8 chunks, one in 100 read: the first and the last, 128 + 104 sectors.
        {"a sample finds a difference in a chunk it reads",
         {{"lost-writes", "950+2"}},
         100,
         2,
         232,
         2,
         950,
         0,
         0,
         true},
        {"a sample does not see a chunk it does not read", {{"lost-writes", "400+1"}}, 100, 2, 232, 0, 0, 0, 0, true},
        {"no direct I/O: read through the page cache",
         {{"direct-io", "0"}, {"lost-writes", "10+1"}},
         0,
         8,
         1000,
         1,
         10,
         0,
         0,
         false},
    };
    for (const Case& c : cases) {
        // The size comes first and each case's keys follow it, so every case runs on 1000 sectors.
        Keys keys = {{"sectors", "1000"}};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        Overwritten(keys);
        ReadBackPlan plan;
        // Zero reads every chunk. 100 reads one chunk in a hundred, which for 8 chunks is the
        // first and the last, as SampleCount below works out.
        plan.sample_per = c.sample_per;
        ReadBackOutcome o;
        bool clean = ReadBack(fd_, plan, &o);
        // ReadBack returns true only when no sector differs and none failed to read. No case here
        // has an unreadable sector, so the differing count alone decides.
        EXPECT_EQ(clean, c.differing == 0 && c.unreadable == 0) << c.what;
        EXPECT_TRUE(o.done) << c.what;
        EXPECT_EQ(o.total, 1000u) << c.what;
        EXPECT_EQ(o.chunks, 8u) << c.what;
        EXPECT_EQ(o.chunks_read, c.chunks_read) << c.what;
        EXPECT_EQ(o.sectors_read, c.sectors_read) << c.what;
        EXPECT_EQ(o.differing, c.differing) << c.what;
        EXPECT_EQ(o.first_differing, c.first_differing) << c.what;
        EXPECT_EQ(o.unreadable, c.unreadable) << c.what;
        EXPECT_EQ(o.direct, c.direct) << c.what;
        // FFh is what FullErase leaves on every sector it reaches.
        EXPECT_EQ(o.pattern, 0xFF) << c.what;
        // Whether or not the reads went direct, the descriptor passed in must come back without
        // O_DIRECT. o.direct alone records how the drive was read.
        EXPECT_EQ(sys_fcntl(fd_, F_GETFL, 0) & O_DIRECT, 0) << c.what;
        // TearDown between cases, so the next Fresh starts from a new drive and descriptor.
        TearDown();
    }
}

TEST_F(ReadBackTest, UnreadableSectorsAreToldApartFromDifferingOnes) {
    // Written through the page cache (the bad sectors fail only at the flush), then read back: a
    // chunk that fails is read again a sector at a time, so the count and the first are exact.
    struct Case {
        const char* what;
        const char* lost;  // writes the drive took without keeping
        const char* bad;
        // sectors_read counts only sectors that did read. "0+128" makes all of chunk 0 unreadable,
        // which leaves 1000 - 128 = 872. "700+1,300+3" leaves 996, and the lower start, 300, is
        // the first.
        uint64_t unreadable, first_unreadable, sectors_read, differing, first_differing;
    } cases[] = {
        {"one bad sector", "", "300+1", 1, 300, 999, 0, 0},
        {"bad sectors in two chunks", "", "700+1,300+3", 4, 300, 996, 0, 0},
        {"a whole chunk bad", "", "0+128", 128, 0, 872, 0, 0},
        {"the last, shorter chunk's last sector", "", "999+1", 1, 999, 999, 0, 0},
        {"a lost write beside a bad sector in its chunk", "301+1", "300+1", 1, 300, 999, 1, 301},
    };
    for (const Case& c : cases) {
        // An empty lost-writes value keeps every write.
        Fresh({{"sectors", "1000"}, {"lost-writes", c.lost}});
        Transcript([&] {
            uint64_t last = 0;
            return FullErase(fd_, &last);
        });
        // The bad sectors are set after the erase, so only the read-back meets them.
        drive_->set("bad-sectors", c.bad);
        ReadBackOutcome o;
        EXPECT_FALSE(ReadBack(fd_, ReadBackPlan{}, &o)) << c.what;
        EXPECT_EQ(o.unreadable, c.unreadable) << c.what;
        EXPECT_EQ(o.first_unreadable, c.first_unreadable) << c.what;
        EXPECT_EQ(o.read_error, EIO) << c.what;
        EXPECT_EQ(o.sectors_read, c.sectors_read) << c.what;
        // In the last case, chunk 2 is reread a sector at a time and the sectors that do read are
        // still compared. That is how the lost write at 301 is found beside the bad sector at 300.
        EXPECT_EQ(o.differing, c.differing) << c.what;
        EXPECT_EQ(o.first_differing, c.first_differing) << c.what;
        // A chunk that fails still counts as read, so chunks_read stays 8 whatever fails.
        EXPECT_EQ(o.chunks_read, 8u) << c.what;
        TearDown();
    }

    Fresh({{"sectors", "1000"}});
    // The size drops to zero after the descriptor is open, so ReadBack has nothing to read. It
    // reports failure and never marks the outcome done.
    drive_->set("sectors", "0");
    ReadBackOutcome o;
    EXPECT_FALSE(ReadBack(fd_, ReadBackPlan{}, &o));
    EXPECT_FALSE(o.done);
}

TEST_F(ReadBackTest, AfterASecurityEraseEitherAllZeroOrAllOnes) {
    struct Case {
        const char* what;
        bool overwrite;    // FFh everywhere, else 00h everywhere (a fresh drive)
        const char* lost;  // sectors that keep 00h after the overwrite
        int pattern;
        uint64_t differing;
    } cases[] = {
        {"all 00h", false, "", 0x00, 0},
        {"all FFh", true, "", 0xFF, 0},
        {"FFh with some 00h", true, "600+5", 0xFF, 5},
        {"00h first, FFh after", true, "0+128", 0x00, 1000 - 128},
    };
    for (const Case& c : cases) {
        if (c.overwrite)
            Overwritten({{"sectors", "1000"}, {"lost-writes", c.lost}});
        else
            Fresh({{"sectors", "1000"}});
        ReadBackPlan plan;
        // -1 lets ReadBack take the pattern from the drive instead of expecting one. The last case
        // shows the pattern follows the start of the drive, not the majority: 128 sectors of 00h
        // at the front beat 872 of FFh, and those 872 become the differing count.
        plan.pattern = -1;
        ReadBackOutcome o;
        // The return value is not checked here; only the chosen pattern and the count matter.
        ReadBack(fd_, plan, &o);
        EXPECT_EQ(o.pattern, c.pattern) << c.what;
        EXPECT_EQ(o.differing, c.differing) << c.what;
        TearDown();
    }
}

TEST(ReadBackSample, OneChunkInAHundredEvenlyTheFirstAndTheLastAmongThem) {
    struct Case {
        uint64_t chunks;
        unsigned per;
        uint64_t count;
    } cases[] = {
        {1, 100, 1}, {2, 100, 2}, {8, 100, 2}, {250, 100, 3}, {16384, 100, 164}, {100000000, 100, 1000000}, {8, 0, 8},
    };
    for (const Case& c : cases) {
        // The expected counts are chunks / per rounded up, but never fewer than two once there are
        // two chunks, so the first and the last are both read. 8 chunks give 2, 250 give 3 and
        // 16384 give 164, while per 0 reads all 8.
        uint64_t count = SampleCount(c.chunks, c.per);
        EXPECT_EQ(count, c.count) << c.chunks;
        // With per 0 there is no sample to place, so the placement checks are skipped.
        if (c.per == 0) continue;
        EXPECT_EQ(SampleChunk(0, count, c.chunks), 0u) << c.chunks;
        EXPECT_EQ(SampleChunk(count - 1, count, c.chunks), c.chunks - 1) << c.chunks;
        uint64_t widest = 0, narrowest = c.chunks;
        // The count < 10000 bound skips the gap walk for the 1,000,000-sample case. Its first and
        // last samples are still checked above.
        for (uint64_t i = 1; i < count && count < 10000; ++i) {
            uint64_t gap = SampleChunk(i, count, c.chunks) - SampleChunk(i - 1, count, c.chunks);
            EXPECT_GT(gap, 0u) << c.chunks << " at " << i;
            widest = std::max(widest, gap);
            narrowest = std::min(narrowest, gap);
        }
        // Consecutive gaps may differ by at most one chunk. With two samples there is a single gap
        // and nothing to compare.
        if (count > 2 && count < 10000) {
            EXPECT_LE(widest - narrowest, 1u) << c.chunks;
        }
    }
}

}  // namespace
