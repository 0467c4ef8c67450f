// SPDX-License-Identifier: Apache-2.0
// The overwrite says its own result, not the library's secure-erase line, and its progress is fit
// for a log when standard output is not a terminal: no carriage returns, one line per 5 % and at
// most one a minute, none with --quiet.
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

const char kGuard[] = "--yes-i-know-what-i-am-doing";

size_t progress_lines(const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("overwrite: "); at != std::string::npos; at = out.find("overwrite: ", at + 1))
        if (out.compare(at + 11, 4, "all ") != 0) ++n;
    return n;
}

class ServiceEraseOverwrite : public ServiceSim {};

TEST_F(ServiceEraseOverwrite, TheServiceSaysItsOwnResult) {
    ProcessResult r = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "overwrite: all 2,048 sectors of /dev/sda now read FFh\n");
    EXPECT_EQ((r.out + r.err).find("Secure Erase"), std::string::npos);

    ctl({"reset"});
    ctl({"set", "/dev/sda", "write-fail-at=3"});
    r = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("now read FFh"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("Secure Erase"), std::string::npos);
    EXPECT_NE(r.err.find("overwrite failed"), std::string::npos) << r.err;
}

TEST_F(ServiceEraseOverwrite, ProgressIsFitForALog) {
    struct Case {
        const char* write_seconds;  // each of the 16 chunk writes
        std::vector<std::string> extra;
        size_t at_least, at_most;
    } cases[] = {
        {"0", {}, 1, 1},     // done within a minute: the first line only
        {"60", {}, 12, 17},  // a minute a chunk: one line each 6.25 %
        {"10", {}, 2, 4},    // six chunks a minute
        {"60", {"--quiet"}, 0, 0},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        ctl({"set", "/dev/sda", std::string("write-seconds=") + c.write_seconds});
        std::vector<std::string> args = {"erase", "overwrite", "/dev/sda", kGuard};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << c.write_seconds;
        size_t lines = progress_lines(r.out);
        EXPECT_GE(lines, c.at_least) << c.write_seconds << "\n" << r.out;
        EXPECT_LE(lines, c.at_most) << c.write_seconds << "\n" << r.out;
        EXPECT_NE(r.out.find("overwrite: all 2,048 sectors of /dev/sda now read FFh\n"), std::string::npos) << r.out;
    }
    // The JSON document carries no progress.
    ctl({"reset"});
    ctl({"set", "/dev/sda", "write-seconds=60"});
    ProcessResult r = service({"erase", "overwrite", "/dev/sda", kGuard, "--json"});
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["sectors"], 2048);
    EXPECT_EQ(r.out.find('%'), std::string::npos);
    EXPECT_GE(progress_lines(r.err), 12u) << r.err;
}

}  // namespace
