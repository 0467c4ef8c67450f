// SPDX-License-Identifier: Apache-2.0
// The command table: every row reachable with its help, the guard flag exactly on the rows that
// change the drive, the version command, the two programs' exit statuses side by side, and the
// ending-signal handler that the password prompt and the staging folder share.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cli/exit_status.h"
#include "service/command_table.h"
#include "service/exit_status.h"
#include "service/interrupt.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

// Splits a command path on whitespace, so a grouped path yields its group word followed by the
// command word.
std::vector<std::string> words(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(path);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST_F(ServiceSim, EveryRowHasItsHelpAndTheGuardFlagExactlyWhenItChangesTheDrive) {
    // For each row: `--help` succeeds and contains the row's summary, and the guard flag is
    // mentioned exactly when the row changes the drive. Looking the path up gives back that very
    // row's address, not another row with the same path.
    for (size_t i = 0; i < kCommandCount; ++i) {
        const CommandRow& row = kCommands[i];
        std::vector<std::string> args = words(row.path);
        args.push_back("--help");
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, 0) << row.path << r.err;
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << row.path;
        EXPECT_NE(r.out.find(row.summary), std::string::npos) << row.path << r.out;
        EXPECT_EQ(r.out.find(kGuard) != std::string::npos, row.changes_drive) << row.path << r.out;
        EXPECT_NE(find_command(row.path), nullptr) << row.path;
        EXPECT_EQ(find_command(row.path), &row) << row.path;
    }
    // The top-level help lists every group and every command without a group.
    ProcessResult top = service({"--help"});
    for (size_t i = 0; i < kCommandCount; ++i)
        EXPECT_NE(top.out.find(words(kCommands[i].path).front()), std::string::npos) << kCommands[i].path;
    EXPECT_EQ(find_command("erase"), nullptr);
    EXPECT_EQ(find_command("frobnicate"), nullptr);
    EXPECT_TRUE(log("/dev/sda").empty());
}

// For each read-only row, minimal operands are built from its argument bits. The unguarded run
// must not be a usage error, so the status 2 seen afterwards comes from the guard flag alone.
TEST_F(ServiceSim, AReadOnlyRowRefusesTheGuardFlagAsAUsageError) {
    // A 1024-byte file of 'x' serves as every image or record operand. It is not expected to be
    // valid, only to get past argument parsing.
    std::string image = file("fw.bin", std::string(1024, 'x'));
    std::string out = files_.path() + "/decoded";
    for (size_t i = 0; i < kCommandCount; ++i) {
        const CommandRow& row = kCommands[i];
        if (row.changes_drive) continue;
        std::vector<std::string> args = words(row.path);
        if (row.args & (kArgDevices | kArgDevice | kArgDevicesOrAll)) args.push_back("/dev/sda");
        if (row.args & (kArgImage | kArgRecordFile)) args.push_back(image);
        if (row.args & kOptRecordIn) args.insert(args.end(), {"--record", files_.path() + "/record.json"});
        if (row.args & kArgSettingOut) {
            args.push_back(image);
            args.push_back(out);
        }
        ProcessResult plain = service(args);
        EXPECT_NE(plain.status, 2) << row.path << plain.err;
        args.push_back(kGuard);
        ProcessResult guarded = service(args);
        EXPECT_EQ(guarded.status, 2) << row.path;
        EXPECT_NE(guarded.err.find(kGuard), std::string::npos) << row.path << guarded.err;
        int status = -1;
        // The same guarded arguments, run for a document, must also end in status 2 and carry an
        // `error`.
        json doc = service_json(args, &status);
        EXPECT_EQ(status, 2) << row.path;
        EXPECT_TRUE(doc.contains("error")) << row.path;
    }
}

TEST_F(ServiceSim, VersionAsCommandAndAsFlagAgree) {
    const std::string expected = std::string("morrowkeep-service ") + MK_PROJECT_VERSION + "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"version"}, 0, expected},
        {{"--version"}, 0, expected},
        {{"version", "extra"}, 2, ""},
        {{"version", kGuard}, 2, ""},
        {{"version", std::string(kGuard) + "="}, 2, ""},
    };
    for (const Case& c : cases) {
        ProcessResult r = service(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    int status = -1;
    json doc = service_json({"version"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc.value("version", ""), MK_PROJECT_VERSION);
    EXPECT_EQ(doc.value("command", ""), "version");
    EXPECT_FALSE(doc.contains("error"));
    EXPECT_TRUE(log("/dev/sda").empty());
}

// Both programs' statuses in one translation unit: each in its own namespace, with the values
// scripts rely on.
TEST(ExitStatuses, BothProgramsKeepTheirValuesSideBySide) {
    const std::vector<std::pair<int, int>> service = {
        {service_exit::kExitOk, 0},       {service_exit::kExitFailed, 1}, {service_exit::kExitUsage, 2},
        {service_exit::kExitNoDevice, 3}, {service_exit::kExitInUse, 4},  {service_exit::kExitGuard, 5},
        {service_exit::kExitRejected, 6}, {service_exit::kExitConfig, 7}, {service_exit::kExitFailing, 8},
    };
    for (const auto& s : service) EXPECT_EQ(s.first, s.second);
    const std::vector<std::pair<int, int>> utility = {
        {cli_exit::kExitOk, 0},
        {cli_exit::kExitDeviceError, 1},
        {cli_exit::kExitUsage, 2},
        {cli_exit::kExitEraseRejected, 8},
        {cli_exit::kExitBackupRejected, 11},
        {cli_exit::kExitRecoveryRejected, 12},
        {cli_exit::kExitRefused, 13},
        {cli_exit::kExitPreparing, kSnapshotPreparing},
    };
    for (const auto& u : utility) EXPECT_EQ(u.first, u.second);
}

// The child's end of the pipe. It is global because a signal handler receives only the signal
// number.
int g_marker_fd = -1;

void write_marker_and_end(int signal) {
    // Writes one byte naming the signal, e.g. signal 15 gives 'P', so the parent can tell which
    // handler ran. The write's result is deliberately ignored.
    char c = static_cast<char>('A' + signal);
    ssize_t ignored = ::write(g_marker_fd, &c, 1);
    (void)ignored;
    end_as_signal(signal);
}

// In a child process: the handler runs for each ending signal, then the process ends by that
// signal as it would have without a handler.
TEST(EndingHandler, RunsThenEndsTheProcessByTheSameSignal) {
    for (int signal : kEndingSignals) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        // A fork per signal, so each ending signal really ends a process without ending the test
        // runner.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            g_marker_fd = pipe_fds[1];
            SavedEndingHandlers saved;
            install_ending_handler(write_marker_and_end, &saved);
            ::raise(signal);
            ::_exit(0);  // not reached when the handler ends the process
        }
        ::close(pipe_fds[1]);
        char c = 0;
        ssize_t n = ::read(pipe_fds[0], &c, 1);
        ::close(pipe_fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(n, 1) << signal;
        EXPECT_EQ(c, static_cast<char>('A' + signal)) << signal;
        // The child must be reported as killed by that same signal; reaching `_exit(0)` would make
        // this false.
        EXPECT_TRUE(WIFSIGNALED(status)) << signal;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal);
        }
    }
}

// Does nothing; it exists only as a distinct handler address to compare against.
void ignore_signal(int) {}

// Restoring puts back exactly the handlers that were there, for every ending signal.
TEST(EndingHandler, RestorePutsBackWhatWasThere) {
    // The handlers in place before installing, saved so they can be compared after restoring. Only
    // `sa_handler` is compared later.
    struct sigaction before[kEndingSignalCount];
    for (int i = 0; i < kEndingSignalCount; ++i) sigaction(kEndingSignals[i], nullptr, &before[i]);
    SavedEndingHandlers saved;
    install_ending_handler(ignore_signal, &saved);
    for (int i = 0; i < kEndingSignalCount; ++i) {
        struct sigaction now;
        sigaction(kEndingSignals[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, ignore_signal) << kEndingSignals[i];
        // While the handler runs, every ending signal must be blocked in its mask, not just the
        // one being handled.
        for (int other : kEndingSignals) EXPECT_EQ(sigismember(&now.sa_mask, other), 1) << kEndingSignals[i];
    }
    // This runs in the test process itself, so restoring also returns the runner's own handlers to
    // what they were.
    restore_ending_handlers(saved);
    for (int i = 0; i < kEndingSignalCount; ++i) {
        struct sigaction now;
        sigaction(kEndingSignals[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << kEndingSignals[i];
    }
}

}  // namespace
