// The overwrite and the read-back keep several chunks in flight, and still report the first chunk
// that failed, with its reason, whatever order the device finishes them in.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "erase/chunk_stream.h"
#include "erase/read_back.h"
#include "erase_fixture.h"
#include "sim/seam/sim_io_queue.h"
#include <morrowkeep/erase/erase_result.h>
#include <morrowkeep/erase/full_erase.h>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

class ChunksInFlight : public EraseDrive {
protected:
    void TearDown() override {
        sim::io_queue_finish_last_first(false);
        EraseDrive::TearDown();
    }

    // Sectors [0, total) that hold `byte`.
    bool Holds(uint64_t from, uint64_t to, uint8_t byte) const {
        const std::vector<uint8_t>& area = sim::storage_area(*drive_);
        for (size_t i = from * 512; i < to * 512; ++i)
            if (area[i] != byte) return false;
        return true;
    }
};

TEST_F(ChunksInFlight, OverwriteAndReadBackSendSeveralChunksBeforeWaiting) {
    struct Case {
        const char* what;
        const char* sectors;
        bool read_back;
        unsigned sample_per;
        unsigned most;  // requests waiting at once
    };
    const Case cases[] = {
        {"overwrite of 8 chunks: all at once", "1000", false, 0, 8},
        {"overwrite of 200 chunks: as many as the queue takes", "25600", false, 0, kChunksInFlight},
        {"overwrite of one sector", "1", false, 0, 1},
        {"read-back of 8 chunks", "1000", true, 0, 8},
        {"read-back of 200 chunks", "25600", true, 0, kChunksInFlight},
        {"a read-back sample of 2 chunks in 200", "25600", true, 100, 2},
    };
    for (const Case& c : cases) {
        Fresh({{"sectors", c.sectors}});
        sim::io_queue_reset_most_in_flight();
        if (c.read_back) {
            ReadBackPlan plan;
            plan.sample_per = c.sample_per;
            ReadBackOutcome o;
            ReadBack(fd_, plan, &o);
            EXPECT_TRUE(o.done) << c.what;
        } else {
            OverwriteOutcome o;
            EXPECT_EQ(Transcript([&] { return OverwriteDevice(fd_, &o); }).first, kEraseOk) << c.what;
        }
        EXPECT_EQ(sim::io_queue_most_in_flight(), c.most) << c.what;
        TearDown();
    }
}

// A device finishes requests in any order: with the last one sent finished first, the failure
// reported is still the first chunk that failed, with its reason, and every chunk before it was
// written; chunks after it that the device had already taken are written too.
TEST_F(ChunksInFlight, TheFirstFailingChunkIsReportedWhateverTheOrderTheyFinish) {
    struct Case {
        const char* what;
        Keys keys;
        int result;
        uint64_t failed_at;
        int error;
        uint64_t ff_to;      // sectors [0, ff_to) hold FFh whichever the order
        bool later_written;  // last first, the chunks after the failing one were written
    };
    const Case cases[] = {
        {"a clean drive", {}, kEraseOk, 0, 0, 1000, true},
        {"a bad sector in the middle", {{"bad-sectors", "300+4"}}, kEraseWriteFail, 256, EIO, 256, true},
        {"two bad places: the first is reported",
         {{"bad-sectors", "700+1,300+1"}},
         kEraseWriteFail,
         256,
         EIO,
         256,
         true},
        {"a bad sector in the last, short chunk", {{"bad-sectors", "999+1"}}, kEraseWriteFail, 896, EIO, 896, true},
        {"a bad sector at 0", {{"bad-sectors", "0+1"}}, kEraseWriteFail, 0, EIO, 0, true},
        {"a read-only device", {{"read-only", "1"}}, kEraseWriteFail, 0, EPERM, 0, false},
        {"short writes", {{"write-limit", "32768"}}, kEraseOk, 0, 0, 1000, true},
    };
    for (bool last_first : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (last_first ? ", last first" : ", in order");
            Keys keys = {{"sectors", "1000"}};
            keys.insert(keys.end(), c.keys.begin(), c.keys.end());
            Fresh(keys);
            sim::io_queue_finish_last_first(last_first);
            OverwriteOutcome o;
            EXPECT_EQ(Transcript([&] { return OverwriteDevice(fd_, &o); }).first, c.result) << what;
            EXPECT_EQ(o.failed_at, c.failed_at) << what;
            EXPECT_EQ(o.error, c.error) << what << ": " << std::strerror(o.error);
            EXPECT_STREQ(o.failed_step, c.result == kEraseOk ? "" : "write") << what;
            EXPECT_TRUE(Holds(0, c.ff_to, 0xFF)) << what;
            // In order nothing after the failing chunk is written; out of order the chunks sent
            // after it were finished first.
            if (c.result != kEraseOk) {
                EXPECT_EQ(Holds(c.ff_to + 128 <= 1000 ? c.ff_to + 128 : 1000, 1000, 0x00),
                          !(last_first && c.later_written) || c.ff_to >= 896)
                    << what;
            }
            TearDown();
        }
    }
}

TEST_F(ChunksInFlight, ReadBackFindsTheFirstDifferenceAndUnreadableSectorWhateverTheOrder) {
    struct Case {
        const char* what;
        const char* lost;  // writes lost: sectors that keep 00h
        const char* bad;   // sectors that cannot be read afterwards
        int pattern;
        uint64_t differing, first_differing, unreadable, first_unreadable;
    };
    const Case cases[] = {
        {"clean", "", "", 0xFF, 0, 0, 0, 0},
        {"lost writes in two places", "999+1,7+2", "", 0xFF, 3, 7, 0, 0},
        {"two unreadable sectors in two chunks: the first is said", "", "900+1,300+1", 0xFF, 0, 0, 2, 300},
        {"00h first: the pattern is the first sector's", "0+128", "", 0x00, 1000 - 128, 128, 0, 0},
        {"the first sector unreadable: the pattern from the next", "", "0+1", 0xFF, 0, 0, 1, 0},
    };
    for (bool last_first : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (last_first ? ", last first" : ", in order");
            Fresh({{"sectors", "1000"}, {"lost-writes", c.lost}});
            OverwriteOutcome written;
            ASSERT_EQ(Transcript([&] { return OverwriteDevice(fd_, &written); }).first, kEraseOk) << what;
            drive_->set("bad-sectors", c.bad);
            sim::io_queue_finish_last_first(last_first);
            ReadBackPlan plan;
            plan.pattern = -1;
            ReadBackOutcome o;
            ReadBack(fd_, plan, &o);
            EXPECT_TRUE(o.done) << what;
            EXPECT_EQ(o.chunks_read, 8u) << what;
            EXPECT_EQ(o.pattern, c.pattern) << what;
            EXPECT_EQ(o.differing, c.differing) << what;
            EXPECT_EQ(o.first_differing, c.first_differing) << what;
            EXPECT_EQ(o.unreadable, c.unreadable) << what;
            EXPECT_EQ(o.first_unreadable, c.first_unreadable) << what;
            EXPECT_EQ(o.read_error, c.unreadable ? EIO : 0) << what;
            TearDown();
        }
    }
}

}  // namespace
