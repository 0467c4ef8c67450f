// SPDX-License-Identifier: Apache-2.0
// A report that cannot be written is a failure: standard output on a full device, a pipe whose
// reader went away, or closed; the node exporter's file where it cannot be written.
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "firmware_image_fixture.h"
#include "service_fixture.h"

namespace {

// Each kind breaks standard output in its own way. Full points it at /dev/full, where every write
// fails with ENOSPC. BrokenPipe points it at a pipe whose read end no process holds. Closed leaves
// descriptor 1 closed, so writes fail with EBADF.
enum class Stdout { Full, BrokenPipe, Closed };

// Only standard error is kept, because standard output is the thing being broken. The status stays
// -1 until the child has been waited for.
struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the service binary directly with fork and execv instead of through the fixture's runner, so
// that the child's descriptors can be rearranged before exec.
class ServiceOutput : public ServiceSim {
protected:
    // Runs the service with standard output as `kind` and standard error into a file, SIGPIPE
    // at its default as a shell leaves it.
    Outcome run_with_stdout(Stdout kind, const std::vector<std::string>& args) {
        // The child truncates this file on each run, so its contents are only that run's standard
        // error.
        std::string err_path = files_.path() + "/stderr";
        int reader[2];
        // The pipe is made for every kind, but only BrokenPipe uses it. Both ends are closed in
        // the child and the parent whatever the kind.
        EXPECT_EQ(pipe(reader), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // A SIGPIPE set to ignore survives exec, so it is reset here. A service that let the
            // broken pipe kill it would then end with 128 + 13 = 141 instead of the expected 1.
            signal(SIGPIPE, SIG_DFL);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Standard error goes to the file before standard output is touched, so a message
            // about standard output still lands in the file.
            dup2(err, 2);
            if (kind == Stdout::Full) {
                int full = open("/dev/full", O_WRONLY);
                dup2(full, 1);
            } else if (kind == Stdout::BrokenPipe) {
                // Once the parent and the child have both closed the read end, each write to this
                // descriptor fails with EPIPE.
                dup2(reader[1], 1);
            } else {
                // With descriptor 1 free, the next open in the service would be given it; the
                // closed-output test below checks that case.
                close(1);
            }
            // The originals are closed; the copy on descriptor 1 keeps the pipe's write end open.
            close(reader[0]);
            close(reader[1]);
            // putenv keeps the pointer it is given, so each string is copied with strdup to
            // outlive the vector's temporaries.
            for (const std::string& e : env()) putenv(strdup(e.c_str()));
            // execv takes non-const pointers but does not change the strings, so the casts only
            // satisfy its signature.
            std::vector<char*> argv = {const_cast<char*>(MK_SERVICE_SIM_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // If exec fails, _exit skips the test runner's exit handlers in the child, and status
            // 127 fails the expectation of 1.
            _exit(127);
        }
        close(reader[0]);  // nobody reads: every write to the pipe fails
        // The parent's write end is closed too, so the pipe's only writer is the child's
        // descriptor 1.
        close(reader[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        Outcome r;
        // A death by signal is reported as a shell would report it, 128 plus the signal number.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = read_file(err_path);
        return r;
    }
};

// Every stdout kind is tried with every command, 27 runs, including --version and --help. Each
// must end with status 1 and a single line naming the reason.
TEST_F(ServiceOutput, AFailedWriteOfTheReportEndsTheRunWithOneLine) {
    struct Case {
        Stdout kind;
        const char* reason;
    } kinds[] = {{Stdout::Full, "No space left on device"},
                 {Stdout::BrokenPipe, "Broken pipe"},
                 {Stdout::Closed, "Bad file descriptor"}};
    const std::vector<std::vector<std::string>> commands = {
        {"identify", "/dev/sda"},
        {"identify", "/dev/sda", "/dev/nvme0", "--json"},
        {"status", "/dev/nvme0", "--json"},
        {"status", "/dev/sda"},
        {"smart", "/dev/sda"},
        {"health", "/dev/sda", "/dev/nvme0"},
        {"health", "/dev/nvme0", "--json"},
        {"--version"},
        {"identify", "--help"},
    };
    for (const Case& k : kinds) {
        for (const std::vector<std::string>& args : commands) {
            Outcome r = run_with_stdout(k.kind, args);
            // The label uses only the first and last argument, which is enough to tell the
            // commands apart in a failure message.
            std::string what = args[0] + " " + args.back() + " / " + k.reason;
            EXPECT_EQ(r.status, 1) << what;
            // This is an exact comparison, so any other line on standard error fails the case.
            EXPECT_EQ(r.err, std::string("morrowkeep-service: write error on standard output: ") + k.reason + "\n")
                << what;
        }
    }
    // A run that failed keeps its own status, with the write error after its own message.
    Outcome r = run_with_stdout(Stdout::Full, {"identify", "/dev/sdz", "--json"});
    // The lookup failure's status 3 outlives the later write error instead of being turned into 1.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("/dev/sdz"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("write error on standard output: No space left on device\n"), std::string::npos) << r.err;
}

// An erasure whose report is lost ends with 1, and its record says so.
TEST_F(ServiceOutput, AnErasuresRecordSaysTheStatusItsRunEndsWith) {
    struct Case {
        Stdout kind;
        bool json;
    } cases[] = {
        {Stdout::Closed, false},     {Stdout::Closed, true}, {Stdout::Full, false},
        {Stdout::BrokenPipe, false}, {Stdout::Full, true},   {Stdout::BrokenPipe, true},
    };
    // The counter gives each case its own record file, so a stale record from an earlier case
    // cannot satisfy the checks.
    int n = 0;
    for (const Case& c : cases) {
        reset_machine();
        const std::string record = files_.path() + "/record-" + std::to_string(n++) + ".json";
        std::vector<std::string> args = {"erase", "overwrite", "/dev/sda", kGuard, "--record", record};
        if (c.json) args.push_back("--json");
        Outcome r = run_with_stdout(c.kind, args);
        // The kind is printed as its enumerator value: 0 for Full, 1 for BrokenPipe, 2 for Closed.
        const std::string what = std::to_string(static_cast<int>(c.kind)) + (c.json ? " json" : " text");
        EXPECT_EQ(r.status, 1) << what << r.err;
        // The record is parsed without exceptions, so a missing or broken record yields a
        // discarded value instead of throwing.
        nlohmann::json written = nlohmann::json::parse(read_file(record), nullptr, false);
        // The record must carry the status the run actually ended with, 1, which is known only
        // after the report failed to write.
        EXPECT_EQ(written.value("exit_status", -1), r.status) << what;
        EXPECT_EQ(written.value("outcome", ""), "failed") << what;
    }
}

TEST_F(ServiceOutput, AClosedStandardOutputNeverBecomesADevicesDescriptor) {
    // The drive opened while standard output is closed would take descriptor 1.
    Outcome r = run_with_stdout(Stdout::Closed, {"status", "/dev/sda"});
    EXPECT_EQ(r.status, 1);
    std::string disk = ctl({"show", "/dev/sda"});
    // Had the drive been opened on descriptor 1, the status report would have been written onto it
    // and writes would not be 0.
    EXPECT_NE(disk.find("\nwrites=0\n"), std::string::npos) << disk;
}

// The drive's state without its command counter: what a run left behind.
std::string outcome(const std::string& shown_text) {
    // Every other line must match exactly between two runs, so only the command counter line is
    // dropped.
    std::string kept;
    size_t at = 0;
    while (at < shown_text.size()) {
        size_t end = shown_text.find('\n', at);
        // A final line without a newline is still kept, with a newline added.
        if (end == std::string::npos) end = shown_text.size();
        std::string line = shown_text.substr(at, end - at);
        // rfind with position 0 is a starts-with test.
        if (line.rfind("commands=", 0) != 0) kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

TEST_F(ServiceOutput, AReaderThatGoesAwayDoesNotCutAFlowShort) {
    // `morrowkeep-service firmware update ... | true`: the flow's progress lines meet a closed pipe.
    std::vector<uint8_t> bytes = fwtest::build_image(fwtest::ImageShape{});
    std::string image = file("image.bin", std::string(bytes.begin(), bytes.end()));
    std::string config = file("service.conf", full_config());
    std::string password = file("password", "erase-me\n");
    const char* guard = "--yes-i-know-what-i-am-doing";
    const std::vector<std::vector<std::string>> flows = {
        {"erase", "secure", "/dev/sda", "--password-file", password, guard},
        {"erase", "overwrite", "/dev/sda", guard},
        {"firmware", "download", "/dev/sda", image, "--config", config, guard},
        {"firmware", "update", "/dev/sda", image, "--config", config, guard},
        {"firmware", "reinit", "/dev/sda", image, "--config", config, guard},
    };
    for (const std::vector<std::string>& args : flows) {
        std::string what = args[0] + " " + args[1];
        // Both runs of a flow start from a freshly reset drive, so their end states can be
        // compared.
        ctl({"reset"});
        // The run with a working standard output defines the state the broken-pipe run must also
        // reach.
        ProcessResult undisturbed = service(args);
        ASSERT_EQ(undisturbed.status, 0) << what << undisturbed.err;
        std::string expected = outcome(ctl({"show", "/dev/sda"}));

        ctl({"reset"});
        Outcome r = run_with_stdout(Stdout::BrokenPipe, args);
        EXPECT_EQ(r.status, 1) << what << r.err;
        // An equal state shows that the flow ran to its end even though its progress lines were
        // lost.
        EXPECT_EQ(outcome(ctl({"show", "/dev/sda"})), expected) << what;
        const std::string line = "morrowkeep-service: write error on standard output: Broken pipe\n";
        // Only the last line is checked, since the flow may write other messages first. The size
        // test keeps compare from starting before the beginning of the string.
        EXPECT_TRUE(r.err.size() >= line.size() && r.err.compare(r.err.size() - line.size(), line.size(), line) == 0)
            << what << r.err;
    }
}

TEST_F(ServiceOutput, APrometheusFileThatCannotBeWrittenIsAFailure) {
    std::string fifo = files_.path() + "/fifo.prom";
    // A FIFO exists at the path but is not a regular file, and the service must refuse it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A plain file standing where a directory is expected makes any path below it unreachable, so
    // the message must name that file.
    std::string folder_is_file = file("plain", "x");
    struct Case {
        std::string path;
        const char* said;
    } cases[] = {
        {fifo, "not a regular file"}, {folder_is_file + "/m.prom", "plain"}, {files_.path() + "/none/m.prom", "none"}};
    for (const Case& c : cases) {
        // The text and JSON forms must both fail with status 1 and the reason on standard error.
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"status", "/dev/sda", "--prometheus", c.path};
            if (json) args.push_back("--json");
            ProcessResult r = service(args);
            EXPECT_EQ(r.status, 1) << c.path;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        struct stat st;
        if (c.path == fifo) {
            ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));  // not replaced by a regular file
        }
    }
}

}  // namespace
