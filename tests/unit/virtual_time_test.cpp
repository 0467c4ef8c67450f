// Threads of the simulated machine take turns in virtual time: the same order on every run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Each entry is "who@seconds since gStart"; a test compares the whole sequence, and SetUp clears
// it.
std::vector<std::string> gEvents;
time_t gStart;

void note(const char* who) { gEvents.push_back(std::string(who) + "@" + std::to_string(sys_time() - gStart)); }

struct Body {
    int rounds;
    unsigned pause;
};

// Notes then sleeps, rounds times; with rounds 0 it notes nothing, so case {0,1} sees only A.
void* ticker(void* arg) {
    const Body* b = static_cast<const Body*>(arg);
    for (int i = 0; i < b->rounds; ++i) {
        note("B");
        sys_sleep(b->pause);
    }
    return nullptr;
}

class VirtualTime : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset();
        gEvents.clear();
        gStart = sys_time();
    }
};

TEST_F(VirtualTime, ALoneThreadsSleepPassesAtOnce) {
    sys_sleep(5);
    sys_sleep(0);
    sys_sleep(7);
    // 5 + 0 + 7 = 12 virtual seconds; the zero sleep adds nothing.
    EXPECT_EQ(sys_time() - gStart, 12);
    EXPECT_EQ(sim::machine().host.slept, 12);
}

TEST_F(VirtualTime, TwoThreadsInterleaveTheSameWayEveryRun) {
    struct Case {
        Body body;
        unsigned main_sleep;
        std::vector<std::string> events;
        long long end;
    };
    const Case cases[] = {
        // The new thread runs first; equal wake-ups go in the order the threads began to wait.
        {{3, 1}, 2, {"B@0", "A@0", "B@1", "A@2", "B@2"}, 3},
        {{2, 5}, 1, {"B@0", "A@0", "A@1", "B@5"}, 10},
        {{0, 1}, 3, {"A@0", "A@3"}, 3},
    };
    // Twenty repeats check that the interleaving never varies between runs.
    for (int run = 0; run < 20; ++run)
        for (const Case& c : cases) {
            // Called per case so each starts from a reset machine and a fresh gStart.
            SetUp();
            pthread_t t;
            // For {2,5} with main sleep 1: B@0, A@0, A wakes at 1, B at 5, then B's last sleep
            // ends at 10.
            ASSERT_EQ(sys_thread_start(&t, ticker, const_cast<Body*>(&c.body)), 0);
            note("A");
            sys_sleep(c.main_sleep);
            note("A");
            ASSERT_EQ(sys_thread_join(t), 0);
            EXPECT_EQ(gEvents, c.events) << "run " << run;
            EXPECT_EQ(sys_time() - gStart, c.end) << "run " << run;
        }
}

// The calling thread was not started through sys_thread_start.
TEST_F(VirtualTime, JoiningAnUnknownThreadFails) { EXPECT_NE(sys_thread_join(pthread_self()), 0); }

}  // namespace
