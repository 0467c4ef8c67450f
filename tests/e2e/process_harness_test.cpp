// SPDX-License-Identifier: Apache-2.0
// The harness that runs the programs under test: a program that ends without reading all its
// input must not end the test process with it, and the programs get the signal dispositions a
// shell would give them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/process.h"

namespace {

// SigIgn of /proc/self/status: the signals the process ignores, as a hexadecimal mask.
unsigned long long ignored_signals(const std::string& status_text) {
    size_t at = status_text.find("SigIgn:");
    if (at == std::string::npos) return ~0ull;
    return std::strtoull(status_text.c_str() + at + 7, nullptr, 16);
}

TEST(ProcessHarness, AProgramThatLeavesItsInputUnreadDoesNotEndTheTest) {
    struct Case {
        std::vector<std::string> argv;
        size_t input_bytes;
        int status;
    };
    const Case cases[] = {
        {{"/bin/true"}, 4u << 20, 0},
        {{"/bin/false"}, 4u << 20, 1},
        {{"/bin/sh", "-c", "head -c 10 >/dev/null; exit 3"}, 4u << 20, 3},
        {{"/bin/sh", "-c", "cat >/dev/null"}, 1u << 20, 0},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            ProcessResult r = run_process(c.argv, {}, std::string(c.input_bytes, 'x'));
            EXPECT_EQ(r.status, c.status) << c.argv.back() << ": " << r.err;
        }
    }
}

TEST(ProcessHarness, ProgramsDoNotInheritAnIgnoredSigpipe) {
    ProcessResult r = run_process({"/bin/cat", "/proc/self/status"}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ignored_signals(r.out) & (1ull << (13 - 1)), 0u) << r.out;  // SIGPIPE is 13
    // A program writing into a pipe nobody reads ends by the signal, as under a shell.
    ProcessResult p = run_process({"/bin/sh", "-c", "{ yes; echo $? >&2; } | head -c 1 >/dev/null"}, {});
    EXPECT_EQ(p.err, "141\n");  // 128 + SIGPIPE
}

}  // namespace
