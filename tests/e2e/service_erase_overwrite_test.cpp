// SPDX-License-Identifier: Apache-2.0
// The overwrite says its own result, not the library's secure-erase line, and its progress is fit
// for a log when standard output is not a terminal: no carriage returns, one line per 5 % and at
// most one a minute, none with --quiet. A failing write is told with its chunk's first sector and
// the system's reason; --verify reads the drive back, whole or a sample.
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

// Counts progress lines in a run's output. Each "overwrite: " found (11 characters) is counted
// unless "all " follows it, so the closing "overwrite: all 2,048 sectors ..." line is left out.
// The search resumes one character past each hit.
size_t progress_lines(const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("overwrite: "); at != std::string::npos; at = out.find("overwrite: ", at + 1))
        if (out.compare(at + 11, 4, "all ") != 0) ++n;
    return n;
}

// Adds one check to the simulated-service fixture. Tests that register /dev/sdb use it to prove an
// erase reaches only the drive it names.
class ServiceEraseOverwrite : public ServiceSim {
protected:
    // Nothing but the named drive is written: the bystander's log holds no write.
    void expect_bystander_untouched() {
        // Every line that /dev/sdb's log records must lack the word "write". A failing line is
        // printed with the expectation.
        for (const std::string& line : log("/dev/sdb")) EXPECT_EQ(line.find("write"), std::string::npos) << line;
    }
};

// The first run is the success path under --quiet: exit 0, and standard output is exactly the
// single closing line. The second run makes a write fail, and it must exit 1 without that line.
// Neither run may mention "Secure Erase" on either stream.
TEST_F(ServiceEraseOverwrite, TheServiceSaysItsOwnResult) {
    ProcessResult r = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "overwrite: all 2,048 sectors of /dev/sda written with FFh\n");
    EXPECT_EQ((r.out + r.err).find("Secure Erase"), std::string::npos);

    // The reset clears the state of the first run before the failing write is set on /dev/sda.
    ctl({"reset"});
    ctl({"set", "/dev/sda", "write-fail-at=3"});
    r = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet"});
    EXPECT_EQ(r.status, 1);
    // A failed overwrite must never claim the drive was written with FFh.
    EXPECT_EQ(r.out.find("written with FFh"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("Secure Erase"), std::string::npos);
    EXPECT_NE(r.err.find("overwrite failed"), std::string::npos) << r.err;
}

// The drive has 2,048 sectors written in 16 chunks of 128, so each chunk is 6.25 %. With 60
// seconds a chunk, every chunk crosses a 5 % step after a minute, giving up to 16 lines plus the
// first. With 10 seconds, 16 chunks take 160 seconds, so only about two or three minute marks
// pass. With 0, nothing waits a minute and only the opening line shows. --quiet allows none.
TEST_F(ServiceEraseOverwrite, ProgressIsFitForALog) {
    struct Case {
        const char* write_seconds;  // each of the 16 chunk writes
        std::vector<std::string> extra;
        // These are inclusive bounds on progress_lines() for the case.
        size_t at_least, at_most;
    } cases[] = {
        {"0", {}, 1, 1},     // done within a minute: the first line only
        {"60", {}, 12, 17},  // a minute a chunk: one line each 6.25 %
        {"10", {}, 2, 4},    // six chunks a minute
        {"60", {"--quiet"}, 0, 0},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        // Each case starts from a reset simulation with only the per-chunk write time changed.
        ctl({"set", "/dev/sda", std::string("write-seconds=") + c.write_seconds});
        std::vector<std::string> args = {"erase", "overwrite", "/dev/sda", kGuard};
        // Extra flags such as --quiet go after the guard argument.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Output is captured here, not sent to a terminal, so no line may be redrawn with a
        // carriage return.
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << c.write_seconds;
        size_t lines = progress_lines(r.out);
        EXPECT_GE(lines, c.at_least) << c.write_seconds << "\n" << r.out;
        EXPECT_LE(lines, c.at_most) << c.write_seconds << "\n" << r.out;
        // The closing line is required in every case, --quiet included. Quiet removes only the
        // progress.
        EXPECT_NE(r.out.find("overwrite: all 2,048 sectors of /dev/sda written with FFh\n"), std::string::npos)
            << r.out;
    }
    // The JSON document carries no progress.
    ctl({"reset"});
    // The slowest setting is reused so the --json run is sure to produce progress that has to go
    // somewhere.
    ctl({"set", "/dev/sda", "write-seconds=60"});
    ProcessResult r = service({"erase", "overwrite", "/dev/sda", kGuard, "--json"});
    // Parsing with exceptions off gives a discarded value on bad text, which the next line turns
    // into a clear failure showing the output.
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["sectors"], 2048);
    // Standard output must hold the JSON document alone, with no percentages mixed in.
    EXPECT_EQ(r.out.find('%'), std::string::npos);
    // Progress moves to standard error under --json. The bound of 12 matches the lower bound of
    // the 60-second case above.
    EXPECT_GE(progress_lines(r.err), 12u) << r.err;
}

// Takes args by value, appends more and returns the copy. This lets a braced command head and a
// case's key list become one ctl() call.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Chunks are 128 sectors, and a failure is reported at its chunk's first sector. Bad sector 1,000
// falls in chunk 7, which is 7 × 128 = 896 to 1,023. With 2,050 sectors the last chunk is short,
// 2,048 to 2,049. Without direct I/O the failure shows only at the final flush, with no sector
// (null). A refused fsync fails at the flush even with direct I/O.
TEST_F(ServiceEraseOverwrite, AFailingWriteIsToldWithItsSectorAndTheSystemsReason) {
    struct Case {
        std::vector<std::string> keys;
        int status;
        // A JSON null here is compared with the document and the record, which must carry null as
        // well.
        nlohmann::json failed_at;  // null: not known (the flush failed)
        const char* reason;
        // This is whether writes went with direct I/O. When false, the notice about the page cache
        // appears on standard output even with --quiet.
        bool direct;
        std::string out;  // standard output, whole
        std::string err;  // standard error, whole
    } cases[] = {
        {{"bad-sectors=0+1"},
         1,
         0,
         "Input/output error",
         true,
         "",
         "morrowkeep-service: overwrite failed at sector 0 of /dev/sda: Input/output error (the write of sectors 0 "
         "to 127; sectors before it read FFh, the rest were not written)\n"},
        {{"bad-sectors=1000+1"},
         1,
         896,
         "Input/output error",
         true,
         "",
         "morrowkeep-service: overwrite failed at sector 896 of /dev/sda: Input/output error (the write of sectors "
         "896 to 1,023; sectors before it read FFh, the rest were not written)\n"},
        {{"sectors=2050", "bad-sectors=2049+1"},
         1,
         2048,
         "Input/output error",
         true,
         "",
         "morrowkeep-service: overwrite failed at sector 2,048 of /dev/sda: Input/output error (the write of "
         "sectors 2,048 to 2,049; sectors before it read FFh, the rest were not written)\n"},
        {{"read-only=1"},
         1,
         0,
         "Operation not permitted",
         true,
         "",
         "morrowkeep-service: overwrite failed at sector 0 of /dev/sda: Operation not permitted (the write of "
         "sectors 0 to 127; sectors before it read FFh, the rest were not written)\n"},
        {{"direct-io=0", "bad-sectors=1000+1"},
         1,
         nullptr,
         "Input/output error",
         false,
         "overwrite: /dev/sda does not take direct I/O (Invalid argument): written through the page cache, where a "
         "failing\nsector shows only at the final flush, without its place\n",
         "morrowkeep-service: overwrite failed at the final flush of /dev/sda: Input/output error (written through "
         "the page cache: the failing sector is not known)\n"},
        {{"direct-io=0"},
         0,
         nullptr,
         nullptr,
         false,
         "overwrite: /dev/sda does not take direct I/O (Invalid argument): written through the page cache, where a "
         "failing\nsector shows only at the final flush, without its place\n"
         "overwrite: all 2,048 sectors of /dev/sda written with FFh\n",
         ""},
        {{"refuse=fsync"},
         1,
         nullptr,
         "Input/output error",
         true,
         "",
         "morrowkeep-service: overwrite failed at the final flush of /dev/sda: Input/output error (every chunk was "
         "written; the drive could not flush its cache)\n"},
    };
    // Each case runs twice from the same setup. The first is a quiet text run with both streams
    // compared whole; the second is a JSON run with --record, checked against the document and the
    // file.
    for (const Case& c : cases) {
        // The case's last key labels its failures.
        const std::string what = c.keys.back();
        ctl({"reset"});
        // /dev/sdb is registered as a bystander so expect_bystander_untouched() has a log to
        // check.
        ctl({"add", "/dev/sdb", "sata"});
        ctl(with({"set", "/dev/sda"}, c.keys));
        ProcessResult r = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet"});
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;

        // The setup is rebuilt after the reset so the JSON run meets the same drive state as the
        // text run.
        ctl({"reset"});
        ctl({"add", "/dev/sdb", "sata"});
        ctl(with({"set", "/dev/sda"}, c.keys));
        const std::string record = files_.path() + "/record.json";
        // Starting at -1 means the check fails if service_json never fills in the status.
        int status = -1;
        nlohmann::json doc = service_json({"erase", "overwrite", "/dev/sda", kGuard, "--record", record}, &status);
        EXPECT_EQ(status, c.status) << what;
        EXPECT_EQ(doc["direct_io"], c.direct) << what;
        // direct_io_refused appears only when direct I/O was not used. Its reason is the same
        // "Invalid argument" that the text notice gives.
        EXPECT_EQ(doc.contains("direct_io_refused"), !c.direct) << what;
        if (!c.direct) {
            EXPECT_EQ(doc["direct_io_refused"]["reason"], "Invalid argument") << what;
        }
        // The saved record must agree with the document on direct_io.
        nlohmann::json saved = nlohmann::json::parse(read_file(record), nullptr, false);
        ASSERT_FALSE(saved.is_discarded()) << what;
        EXPECT_EQ(saved["direct_io"], c.direct) << what;
        // On success no failed_at_sector key is allowed at all. A null value would not pass.
        if (c.status == 0) {
            EXPECT_FALSE(doc.contains("failed_at_sector")) << what;
            EXPECT_EQ(saved["outcome"], "erased") << what;
        } else {
            // Both the document and the saved record carry the failing sector, or null, and the
            // system's reason. The outcome must be "failed".
            EXPECT_EQ(doc["failed_at_sector"], c.failed_at) << what;
            EXPECT_EQ(doc["reason"], c.reason) << what;
            EXPECT_EQ(saved["failed_at_sector"], c.failed_at) << what;
            EXPECT_EQ(saved["reason"], c.reason) << what;
            EXPECT_EQ(saved["outcome"], "failed") << what;
        }
        expect_bystander_untouched();
    }
}

// The drive is 16 chunks of 128 sectors. The sample reads 2 of them, the first and the last, so
// 256 sectors are read and 2,048 − 256 = 1,792 are not. A lost write at 2,000 lies in the last
// chunk (1,920 to 2,047) and is found. One at 1,000 lies in chunk 7, is not read, and the run
// passes.
TEST_F(ServiceEraseOverwrite, VerifyReadsTheDriveBack) {
    const std::string sample_line =
        "verify: read 2 of 16 chunks of 128 sectors (1 in 100, evenly spread, the first and last among them);\n"
        "the other 1,792 sectors were not read\n";
    const std::string done = "overwrite: all 2,048 sectors of /dev/sda written with FFh\n";
    struct Case {
        std::vector<std::string> keys;
        std::string verify;
        int status;
        std::string out;
        // This is the expected count of sectors read that differ from FFh. The first field below
        // is null when there are none.
        uint64_t differing;
        nlohmann::json first;
        const char* method;
    } cases[] = {
        {{}, "--verify", 0, done + "verify: all 2,048 sectors read back FFh\n", 0, nullptr, "read back, every sector"},
        {{"lost-writes=1500+2"},
         "--verify",
         1,
         done + "verify: 2 of the 2,048 sectors read differ from FFh, the first at sector 1,500\n",
         2,
         1500,
         "read back, every sector"},
        {{"lost-writes=0+1,2047+1"},
         "--verify=full",
         1,
         done + "verify: 2 of the 2,048 sectors read differ from FFh, the first at sector 0\n",
         2,
         0,
         "read back, every sector"},
        // 16 chunks: the sample reads the first and the last.
        {{"lost-writes=2000+1"},
         "--verify=sample",
         1,
         done + sample_line + "verify: 1 of the 256 sectors read differ from FFh, the first at sector 2,000\n",
         1,
         2000,
         "read back, a sample: 1 in 100 chunks of 128 sectors, evenly spread, the first and last among them"},
        {{"lost-writes=1000+1"},
         "--verify=sample",
         0,
         done + sample_line + "verify: all 256 sectors read back FFh\n",
         0,
         nullptr,
         "read back, a sample: 1 in 100 chunks of 128 sectors, evenly spread, the first and last among them"},
    };
    for (const Case& c : cases) {
        const std::string what = c.verify + " " + (c.keys.empty() ? "" : c.keys[0]);
        ctl({"reset"});
        ctl({"add", "/dev/sdb", "sata"});
        if (!c.keys.empty()) ctl(with({"set", "/dev/sda"}, c.keys));
        // The verify flag in its case's form is the last argument.
        ProcessResult r = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet", c.verify});
        EXPECT_EQ(r.status, c.status) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        // A differing read-back fails the run with the verify message on standard error, although
        // every write succeeded.
        if (c.status) {
            EXPECT_NE(r.err.find("verify failed: /dev/sda does not read back FFh everywhere"), std::string::npos)
                << what << r.err;
        }

        ctl({"reset"});
        ctl({"add", "/dev/sdb", "sata"});
        if (!c.keys.empty()) ctl(with({"set", "/dev/sda"}, c.keys));
        const std::string record = files_.path() + "/record.json";
        int status = -1;
        // This second run repeats the setup with JSON and --record so the verification object can
        // be compared between the document and the file.
        nlohmann::json doc = service_json({"erase", "overwrite", "/dev/sda", kGuard, c.verify, "--record", record},
                                          &status);
        EXPECT_EQ(status, c.status) << what;
        const nlohmann::json& v = doc["verification"];
        EXPECT_EQ(v["method"], c.method) << what;
        EXPECT_EQ(v["differing_sectors"], c.differing) << what;
        EXPECT_EQ(v["first_differing_sector"], c.first) << what;
        // Read-back is expected to go with direct I/O in every case.
        EXPECT_EQ(v["direct_io"], true) << what;
        // Sectors read and sectors not read together cover the drive. A full check gives 2,048 +
        // 0, and the sample gives 256 + 1,792.
        EXPECT_EQ(v["sectors_read"].get<uint64_t>() + v["sectors_not_read"].get<uint64_t>(), 2048u) << what;
        nlohmann::json saved = nlohmann::json::parse(read_file(record), nullptr, false);
        ASSERT_FALSE(saved.is_discarded()) << what;
        EXPECT_EQ(saved["verification"], v) << what;
        // Written, not erased, until read back as written.
        EXPECT_EQ(doc["succeeded"], c.status == 0) << what;
        EXPECT_EQ(saved["outcome"], c.status == 0 ? "erased" : "failed") << what;
        expect_bystander_untouched();
    }
    // Only the two forms; and a failed overwrite reads nothing back.
    EXPECT_EQ(service({"erase", "overwrite", "/dev/sda", kGuard, "--verify=most"}).status, 2);
    ctl({"reset"});
    // A bad sector at 5 makes the first chunk fail, so the overwrite stops before any
    // verification.
    ctl({"set", "/dev/sda", "bad-sectors=5+1"});
    ProcessResult r = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet", "--verify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("verify"), std::string::npos) << r.out;
    // No "read " line may appear in the drive's log, which proves nothing was read back after the
    // failed write.
    for (const std::string& line : log("/dev/sda")) EXPECT_EQ(line.find("read "), std::string::npos) << line;
}

// After a security erase the expected read-back pattern is 00h. Unreadable sectors are counted and
// the first is named, so bad sectors 700 to 701 plus 1,030 give 3, the first at 700.
TEST_F(ServiceEraseOverwrite, VerifyAfterASecurityEraseTakesEitherZerosOrOnes) {
    const std::string password = file("password", "erase-me\n");
    struct Case {
        std::vector<std::string> keys;
        int status;
        const char* line;
    } cases[] = {
        {{}, 0, "verify: all 2,048 sectors read back 00h\n"},
        {{"bad-sectors=700+1"},
         1,
         "verify: 1 sector could not be read, the first at sector 700 (Input/output error)\n"},
        {{"bad-sectors=700+2,1030+1"},
         1,
         "verify: 3 sectors could not be read, the first at sector 700 (Input/output error)\n"},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        if (!c.keys.empty()) ctl(with({"set", "/dev/sda"}, c.keys));
        ProcessResult r = service(
            {"erase", "secure", "/dev/sda", kGuard, "--quiet", "--password-file", password, "--verify"});
        EXPECT_EQ(r.status, c.status) << r.err;
        // The verify line is searched for, not compared whole, since other output surrounds it.
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;

        // The document: not a success while the drive does not read back.
        ctl({"reset"});
        if (!c.keys.empty()) ctl(with({"set", "/dev/sda"}, c.keys));
        int status = -1;
        nlohmann::json doc = service_json(
            {"erase", "secure", "/dev/sda", kGuard, "--password-file", password, "--verify"}, &status);
        EXPECT_EQ(status, c.status);
        // Unreadable sectors make the document report no success, with exit status 1.
        EXPECT_EQ(doc["succeeded"], c.status == 0) << doc.dump();
    }
}

}  // namespace
