// The erase library's fixed texts and its clock arithmetic.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <morrowkeep/erase/erase_result.h>
#include "erase/progress_bar.h"
#include "erase/time_to_second.h"
#include "sim/model/machine.h"

namespace {

std::string Printed(void (*draw)(int), int value) {
    // Flushing before the capture keeps earlier buffered output out of the transcript, and
    // flushing after draw makes sure its own output is in it.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    draw(value);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(ProgressBar, DrawsThePercentageAndOneCellPerFourPercent) {
    const struct {
        int percent;
        const char* line;
    } cases[] = {
        {0, "\r\t\tProgress : 0%  [                         ]"},
        {7, "\r\t\tProgress : 7%  [=                        ]"},
        {9, "\r\t\tProgress : 9%  [==                       ]"},
        {10, "\r\t\tProgress : 10% [==                       ]"},
        {51, "\r\t\tProgress : 51% [============             ]"},
        {99, "\r\t\tProgress : 99% [======================== ]"},
        {100, "\r\t\tProgress : 100% [=========================]"},
    };
    // One '=' per four percent out of 25 cells: 7 gives one, 99 gives 24 and 100 fills all 25.
    // Below 10, an extra space after the sign keeps the bracket in the same column.
    for (const auto& c : cases) EXPECT_EQ(Printed(ProgressBar, c.percent), c.line) << c.percent;
}

TEST(EraseStatus, EachCodeHasItsMessage) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Secure Erase has completed successfully!\t\t\t\t \n\n"},
        {2, "Write file fail\n\n"},
        {4, "Open file error fail\n\n"},
        {8, "Secure Erase has failed!\t\t\t\t\t\t\t\t \n\n"},
        {9, "Security frozen\n\n"},
        {10, "Instant Keychange has failed!\n\n"},
        {1, ""},
        {3, ""},
        {11, ""},
    };
    // Codes 1, 3 and 11 have no message and print nothing at all.
    for (const auto& c : cases) EXPECT_EQ(Printed(PrintEraseStatus, c.code), c.text) << c.code;
}

TEST(TimeToSecond, FoldsLocalTimeWithThirtyDayMonths) {
    const struct {
        const char* local;
        int64_t seconds;
    } cases[] = {
        {"2024-01-31 00:00:00", 62959766400},
        {"2024-02-01 00:00:00", 62959766400},
        {"2024-02-01 13:45:30", 62959815930},
        {"2023-12-31 23:59:59", 62957260799},
    };
    // The expected values fit (year*360 + month*30 + day)*86400 plus the time of day. January 31
    // and February 1 of 2024 both give day 728701, and 13:45:30 adds 49530 seconds.
    for (const auto& c : cases) {
        time_t t;
        ASSERT_TRUE(sim::parse_local_time(c.local, &t)) << c.local;
        // TimeToSecond reads the simulated machine's clock, so each case sets that clock first.
        sim::machine().set_clock(t);
        EXPECT_EQ(TimeToSecond(), c.seconds) << c.local;
    }
}

}  // namespace
