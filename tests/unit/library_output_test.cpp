// SPDX-License-Identifier: Apache-2.0
// The library's texts reach the program's hook with their level, and nothing else reaches
// standard output while a hook is installed; without one they are printed as before.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <utility>
#include <vector>

#include <morrowkeep/device/library_output.h>
#include <morrowkeep/erase/erase_result.h>
#include "erase/progress_bar.h"
#include "sim/model/machine.h"
#include "snapshot/records.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Checks that the library's texts go to an installed output hook tagged with a level, that
// standard output stays silent meanwhile, and that with no hook the same bytes are printed in the
// same order. Heard collects each level and text that listen receives through the hook's context
// pointer. The fixture resets the simulated machine before each test and removes the hook after
// it.
struct Heard {
    std::vector<std::pair<OutputLevel, std::string>> texts;
};

void listen(OutputLevel level, const char* text, size_t length, void* context) {
    // The text is copied by its length, not up to a terminator, so the exact bytes passed are
    // kept.
    static_cast<Heard*>(context)->texts.emplace_back(level, std::string(text, length));
}

class LibraryOutput : public ::testing::Test {
protected:
    void SetUp() override { sim::machine().reset(); }
    // Each Heard is a local of its test, so a hook left installed would point at a destroyed
    // object in the next test.
    void TearDown() override { set_output_hook(nullptr, nullptr); }
};

TEST_F(LibraryOutput, EachTextReachesTheHookWithItsLevel) {
    struct Case {
        const char* what;
        void (*body)();
        std::vector<std::pair<OutputLevel, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"erase success",
         [] { PrintEraseStatus(kEraseOk); },
         {{OutputLevel::Result, "Secure Erase has completed successfully!\t\t\t\t \n\n"}}},
        {"erase failure", [] { PrintEraseStatus(kEraseWriteFail); }, {{OutputLevel::Failure, "Write file fail\n\n"}}},
        {"progress bar",
         [] { ProgressBar(52); },
         {{OutputLevel::Progress, "\r\t\tProgress : 52% "}, {OutputLevel::Progress, "[=============            ]"}}},
        {"a record that was never written",
         [] {
             int fd = sys_open("/dev/sda", O_RDWR);
             GetSSDBacKupTime(fd);
             sys_close(fd);
         },
         {{OutputLevel::Result, "Never backup\n"}}},
    };
    for (const Case& c : cases) {
        Heard heard;
        set_output_hook(listen, &heard);
        std::string printed = capture_stdout(c.body);
        // The hook comes off before the second run, so that run goes to standard output.
        set_output_hook(nullptr, nullptr);
        EXPECT_EQ(printed, "") << c.what << ": nothing on standard output while a hook is installed";
        EXPECT_EQ(heard.texts, c.expected) << c.what;
        // The default prints the same bytes, in order.
        std::string expected_text;
        for (const auto& t : c.expected) expected_text += t.second;
        // The second run starts from a freshly reset machine, so a case such as the unwritten
        // record sees the same drive state as the first run did.
        sim::machine().reset();
        EXPECT_EQ(capture_stdout(c.body), expected_text) << c.what;
    }
}

TEST_F(LibraryOutput, LongTextsArriveWhole) {
    Heard heard;
    set_output_hook(listen, &heard);
    std::string long_text(3000, 'x');
    // The return counts every byte written: 3000 x's, then '|', '7' and the newline, 3003 in all.
    EXPECT_EQ(out_printf(OutputLevel::Result, "%s|%d\n", long_text.c_str(), 7), 3003);
    ASSERT_EQ(heard.texts.size(), 1u);
    EXPECT_EQ(heard.texts[0].second, long_text + "|7\n");
}

// A program that draws its own progress gets the bar's value, not its text to read.
TEST_F(LibraryOutput, TheBarHandsItsValueToTheProgressHook) {
    std::vector<int> seen;
    set_progress_hook([](int percent, void* context) { static_cast<std::vector<int>*>(context)->push_back(percent); },
                      &seen);
    Heard heard;
    set_output_hook(listen, &heard);
    for (int percent : {0, 9, 10, 100}) ProgressBar(percent);
    set_progress_hook(nullptr, nullptr);
    ProgressBar(50);
    EXPECT_EQ(seen, (std::vector<int>{0, 9, 10, 100}));
    // Four bars with both hooks give 8 texts, and the fifth bar, drawn after the progress hook is
    // removed, adds 2 more for 10. seen keeps only the first four values.
    EXPECT_EQ(heard.texts.size(), 10u) << "the texts still go to the output hook, two a bar";
}

// A hook put in place for a step gives the one before it back.
TEST_F(LibraryOutput, AScopedHookPutsBackTheOneBefore) {
    Heard outer, inner;
    set_output_hook(listen, &outer);
    {
        // The scoped hook is installed only for this block, and at the closing brace it puts the
        // outer hook back.
        ScopedOutputHook scoped(listen, &inner);
        out_puts(OutputLevel::Result, "inner");
    }
    out_puts(OutputLevel::Result, "outer");
    ASSERT_EQ(inner.texts.size(), 1u);
    ASSERT_EQ(outer.texts.size(), 1u);
    // out_puts adds a newline to its text.
    EXPECT_EQ(outer.texts[0].second, "outer\n");
}

}  // namespace
