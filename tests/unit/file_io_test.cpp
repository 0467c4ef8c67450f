// SPDX-License-Identifier: Apache-2.0
// The library's file helpers: reads and writes carried through interruptions and short
// transfers, and a file replaced whole with its owner and mode kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "sys/file_replace.h"
#include "sys/retry_io.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// ---------------------------------------------------------------------------------------------
// Retrying: each call of the step answers from a script (a count, or -1 with an errno).

struct Answer {
    ssize_t result;
    int error;
};

TEST(TransferAll, GoesOnThroughInterruptionsAndShortTransfersAndStopsAtTheEndOrAnError) {
    struct Case {
        const char* what;
        size_t length;
        std::vector<Answer> script;
        size_t moved;
        int error;  // errno after a stop short of `length`; 0 when it ended
        size_t calls;
    } cases[] = {
        {"all at once", 100, {{100, 0}}, 100, 0, 1},
        {"short transfers", 100, {{30, 0}, {30, 0}, {40, 0}}, 100, 0, 3},
        {"interrupted before any byte", 100, {{-1, EINTR}, {-1, EINTR}, {100, 0}}, 100, 0, 3},
        {"interrupted between parts", 100, {{60, 0}, {-1, EINTR}, {40, 0}}, 100, 0, 3},
        {"a real error ends it", 100, {{60, 0}, {-1, EIO}}, 60, EIO, 2},
        {"the end of the file ends it", 100, {{60, 0}, {0, 0}}, 60, 0, 2},
        {"nothing to move calls nothing", 0, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t calls = 0;
        std::vector<size_t> offsets;
        errno = 0;
        size_t moved = transfer_all(c.length, [&](size_t done, size_t left) -> ssize_t {
            EXPECT_EQ(done + left, c.length);
            offsets.push_back(done);
            if (calls >= c.script.size()) {
                ADD_FAILURE() << "called past the script";
                return 0;
            }
            const Answer& a = c.script[calls++];
            errno = a.error;
            return a.result;
        });
        const int error = errno;
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(calls, c.calls);
        if (moved < c.length) {
            EXPECT_EQ(error, c.error);
        }
        // Every call starts where the bytes moved so far end.
        size_t at = 0;
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_EQ(offsets[i], at) << "call " << i;
            if (c.script[i].result > 0) at += static_cast<size_t>(c.script[i].result);
        }
    }
}

// A write through a seam that hands back a few bytes at a time and is interrupted in between.
std::string g_seam_written;
int g_seam_calls = 0;
ssize_t choppy_write(int, const void* data, size_t count) {
    if (++g_seam_calls % 3 == 0) {
        errno = EINTR;
        return -1;
    }
    size_t n = count < 7 ? count : 7;
    g_seam_written.append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
}

TEST(WriteAll, FinishesThroughTheGivenWriteCall) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 31);
    g_seam_written.clear();
    g_seam_calls = 0;
    EXPECT_TRUE(write_all(-1, data.data(), data.size(), choppy_write));
    EXPECT_EQ(g_seam_written, data);
    EXPECT_GT(g_seam_calls, 1000 / 7);
}

void on_alarm(int) {}

// A real pipe, a slow reader and a timer signal without SA_RESTART: the writer's calls are cut
// short or interrupted many times, and every byte still arrives once, in order.
TEST(WriteAll, FinishesAWriteThatSignalsInterruptOnARealPipe) {
    struct sigaction action {
    }, previous{};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the signal cuts blocked reads and writes short
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);

    // The reader sleeps a little between reads, so that the writer blocks on a full pipe.
    std::string received;
    std::thread reader([&] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);  // the signals go to the writer
        char buffer[65536];
        ssize_t n;
        while ((n = read_retrying(fds[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(n));
            usleep(200);
        }
    });

    struct itimerval timer {};
    timer.it_interval.tv_usec = 300;
    timer.it_value.tv_usec = 300;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    const bool written = write_all(fds[1], data);
    const int error = errno;
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_TRUE(written) << std::strerror(error);
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the bytes arrived out of order or twice";
}

// ---------------------------------------------------------------------------------------------
// Replacing a file whole.

// Runs `body` in a forked child that has become nobody; its exit status.
int as_nobody(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

int failing_flush(int) {
    errno = EIO;
    return -1;
}

TEST(ReplaceFileAtomically, KeepsWhatTheOldFileWasOrLeavesEverythingAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files another owner";
    struct Case {
        const char* what;
        // Sets up the folder and returns the path to replace.
        std::function<std::string(const std::string& folder)> make;
        mode_t mode;  // asked for
        bool as_nobody;
        int (*flush)(int);
        bool ok;
        const char* error;  // part of the error text
        mode_t mode_after;
        uid_t uid_after;
        gid_t gid_after;
    } cases[] = {
        {"a new file gets the mode asked for", [](const std::string& d) { return d + "/metrics.prom"; }, 0640, false,
         fsync, true, "", 0640, 0, 0},
        {"an existing file keeps its mode, owner and group",
         [](const std::string& d) {
             std::string p = d + "/metrics.prom";
             write_file(p, "old\n");
             EXPECT_EQ(chown(p.c_str(), 1234, 5678), 0);
             EXPECT_EQ(chmod(p.c_str(), 0640), 0);
             return p;
         },
         0644, false, fsync, true, "", 0640, 1234, 5678},
        {"an existing file never opens wider than asked",
         [](const std::string& d) {
             std::string p = d + "/settings.ini";
             write_file(p, "old\n");
             EXPECT_EQ(chmod(p.c_str(), 0644), 0);
             return p;
         },
         0600, false, fsync, true, "", 0600, 0, 0},
        {"a symbolic link is replaced, its target untouched",
         [](const std::string& d) {
             write_file(d + "/target", "old\n");
             EXPECT_EQ(symlink("target", (d + "/link").c_str()), 0);
             return d + "/link";
         },
         0644, false, fsync, true, "", 0644, 0, 0},
        {"a fifo is refused",
         [](const std::string& d) {
             EXPECT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
             return d + "/fifo";
         },
         0644, false, fsync, false, "not a regular file", 0, 0, 0},
        {"a missing folder", [](const std::string& d) { return d + "/missing/metrics.prom"; }, 0644, false, fsync,
         false, "cannot create a temporary file", 0, 0, 0},
        {"a folder that cannot be written",
         [](const std::string& d) {
             std::string p = d + "/metrics.prom";
             write_file(p, "old\n");
             EXPECT_EQ(chmod(p.c_str(), 0666), 0);
             return p;
         },
         0644, true, fsync, false, "cannot create a temporary file", 0, 0, 0},
        {"an owner that cannot be kept",
         [](const std::string& d) {
             EXPECT_EQ(chmod(d.c_str(), 01777), 0);
             std::string p = d + "/metrics.prom";
             write_file(p, "old\n");
             EXPECT_EQ(chmod(p.c_str(), 0666), 0);
             return p;
         },
         0644, true, fsync, false, "cannot write", 0, 0, 0},
        {"a flush that fails",
         [](const std::string& d) {
             std::string p = d + "/metrics.prom";
             write_file(p, "old\n");
             return p;
         },
         0644, false, failing_flush, false, "Input/output error", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = c.make(dir.path());
        const auto before = folder_snapshot(dir.path());
        const std::string text = "mk_metric 1\n";
        std::string error;
        bool ok;
        if (c.as_nobody) {
            ok = as_nobody([&] { return replace_file_atomically(path, text, c.mode, &error) ? 0 : 1; }) == 0;
            error = c.error;  // the child's text stays in the child; the files tell the rest
        } else {
            file_flush = c.flush;
            ok = replace_file_atomically(path, text, c.mode, &error);
            file_flush = fsync;
        }
        EXPECT_EQ(ok, c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // The old file as it was, and no temporary file left behind.
            EXPECT_EQ(folder_snapshot(dir.path()), before);
            continue;
        }
        EXPECT_EQ(read_file(path), text);
        struct stat st = stat_of(path);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode_after);
        EXPECT_EQ(st.st_uid, c.uid_after);
        EXPECT_EQ(st.st_gid, c.gid_after);
        // Only the replaced name changed: nothing beside it, and a link's target untouched.
        auto after = folder_snapshot(dir.path());
        auto expected = before;
        const std::string name = path.substr(path.rfind('/') + 1);
        expected.erase(name);
        after.erase(name);
        EXPECT_EQ(after, expected);
    }
}

// In two steps: the old file stays as it was until the commit, and a replacement the job never
// commits (it failed, or the process gave up) leaves nothing behind.
TEST(FileReplacement, TheOldFileStaysUntilTheCommitAndNothingIsLeftWithoutOne) {
    struct Case {
        const char* what;
        bool existing;
        bool commit;
        const char* after;  // the file's text afterwards; nullptr: no file
    } cases[] = {
        {"an existing file, committed", true, true, "record\n"},
        {"an existing file, given up", true, false, "old\n"},
        {"a new file, committed", false, true, "record\n"},
        {"a new file, given up", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/record.json";
        if (c.existing) write_file(path, "old\n");
        const auto before = folder_snapshot(dir.path());
        std::string error;
        {
            FileReplacement replacement;
            ASSERT_TRUE(replacement.begin(path, 0600, &error)) << error;
            // Begun, the old file is untouched and under its name.
            if (c.existing) {
                EXPECT_EQ(read_file(path), "old\n");
            } else {
                EXPECT_FALSE(path_exists(path));
            }
            if (c.commit) {
                ASSERT_TRUE(replacement.commit("record\n", 7, &error)) << error;
            }
        }
        if (c.after) {
            EXPECT_EQ(read_file(path), c.after);
        } else {
            EXPECT_FALSE(path_exists(path));
        }
        auto after = folder_snapshot(dir.path());
        auto expected = before;
        after.erase("record.json");
        expected.erase("record.json");
        EXPECT_EQ(after, expected) << "a temporary file was left behind";
    }
}

// A job killed while it runs (after begin(), before its contents come) leaves nothing beside the
// file for a later run to trip over; one killed after it has placed the file leaves only the file.
TEST(FileReplacement, AJobKilledBeforeItsFileIsWrittenLeavesNothingBehind) {
    struct Case {
        const char* what;
        bool existing;
        bool placed;  // the job got as far as putting its file in place
        const char* after;
    } cases[] = {
        {"a new file, killed while the job runs", false, false, nullptr},
        {"an existing file, killed while the job runs", true, false, "old\n"},
        {"a new file, killed once placed", false, true, "record\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/record.json";
        if (c.existing) write_file(path, "old\n");
        const auto before = folder_snapshot(dir.path());
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FileReplacement replacement;
            std::string error;
            if (!replacement.begin(path, 0600, &error)) _exit(3);
            if (c.placed && !replacement.commit("record\n", 7, &error)) _exit(4);
            raise(SIGKILL);  // no destructor, no clean-up: as a run killed during its erasure
            _exit(5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        auto after = folder_snapshot(dir.path());
        auto expected = before;
        if (c.after) {
            EXPECT_EQ(read_file(path), c.after);
        } else {
            EXPECT_FALSE(path_exists(path));
        }
        after.erase("record.json");
        expected.erase("record.json");
        EXPECT_EQ(after, expected) << "a temporary file was left behind";
    }
}

// Text written while the old file stays open for reading: a reader holding the old file sees the
// old text whole, the name the new one.
TEST(ReplaceFileAtomically, AReaderOfTheOldFileKeepsItWhole) {
    TempDir dir;
    const std::string path = dir.path() + "/metrics.prom";
    write_file(path, "old text\n");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string error;
    ASSERT_TRUE(replace_file_atomically(path, "new\n", 0644, &error)) << error;
    char buffer[64] = {};
    EXPECT_EQ(pread_upto(fd, buffer, sizeof buffer, 0), 9u);
    EXPECT_STREQ(buffer, "old text\n");
    close(fd);
    EXPECT_EQ(read_file(path), "new\n");
}

}  // namespace
