#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include <morrowkeep/firmware/setting_file_decode.h>
#include "support/files.h"
#include "support/process.h"

using namespace std::string_literals;

namespace {

// What the encoder does: byte i gains i modulo 256.
std::string encode(const std::string& plain) {
    std::string encoded = plain;
    for (size_t i = 0; i < encoded.size(); ++i)
        encoded[i] = static_cast<char>(static_cast<unsigned char>(encoded[i]) + (i % 256));
    return encoded;
}

std::string ramp(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// Every byte value, at positions past the first 256 as well.
std::string varied(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

TEST(SettingsDecode, WritesThePlainCopyOrNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> encoded;  // Setting.BIN; none: missing
        std::optional<std::string> old_tmp;  // Setting.tmp before the call; none: missing
        bool bin_is_folder;
        bool tmp_is_folder;
        int result;
        std::string out;
        std::string decoded;  // Setting.tmp afterwards, when the result is 1
    } cases[] = {
        {"empty file", ""s, std::nullopt, false, false, 1, "", ""},
        {"ramp past position 255", ramp(600), std::nullopt, false, false, 1, "", std::string(600, '\0')},
        {"zero byte at position 1", "\0\0"s, std::nullopt, false, false, 1, "", "\0\xFF"s},
        {"every byte value", encode(varied(1000)), std::nullopt, false, false, 1, "", varied(1000)},
        {"longer Setting.tmp truncated", encode("[IDTable]\nfwVer=AB12\n"), "an older and much longer decoded copy\n"s,
         false, false, 1, "", "[IDTable]\nfwVer=AB12\n"},
        {"missing Setting.BIN", std::nullopt, std::nullopt, false, false, 0, "Can't find Setting file\n", ""},
        {"missing Setting.BIN, Setting.tmp kept", std::nullopt, "keep me\n"s, false, false, 0,
         "Can't find Setting file\n", ""},
        {"Setting.BIN is a folder", std::nullopt, "keep me\n"s, true, false, 0, "Can't find Setting file\n", ""},
        {"Setting.tmp can't be created", encode("[S]\nk=v\n"), std::nullopt, false, true, 0,
         "Can't write Setting.tmp: Is a directory\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WorkingDirectory inside(dir.path());
        if (c.encoded) write_file("Setting.BIN", *c.encoded);
        if (c.bin_is_folder) {
            ASSERT_EQ(mkdir("Setting.BIN", 0755), 0);
        }
        if (c.old_tmp) write_file("Setting.tmp", *c.old_tmp);
        if (c.tmp_is_folder) {
            ASSERT_EQ(mkdir("Setting.tmp", 0755), 0);
        }
        auto before = folder_snapshot(".");

        testing::internal::CaptureStdout();
        int result = DecodedIni();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(result, c.result);

        auto after = folder_snapshot(".");
        if (c.result == 1) {
            EXPECT_EQ(read_file("Setting.tmp"), c.decoded);
            before.erase("Setting.tmp");
            after.erase("Setting.tmp");
        }
        EXPECT_EQ(after, before);
    }
}

// Runs `body` in a forked child; its exit status, or 128 + the signal that ended it.
int run_in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(5);  // a call that blocks must fail its case, not hang the suite
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Setting.tmp is written beside itself and renamed into place: a link there is replaced, not
// followed, and a write that fails half-way leaves the previous copy as it was.
TEST(SettingsDecode, ReplacesSettingTmpWholeOrNotAtAll) {
    const std::string plain = varied(10000);
    struct Case {
        const char* what;
        bool link_at_tmp;  // Setting.tmp is a link to victim.txt
        // Runs in the child before the call; false when this machine can't set the case up.
        std::function<bool(const std::string& dir)> confine;
        int result;
    } cases[] = {
        {"link at Setting.tmp", true, [](const std::string&) { return true; }, 1},
        {"file size limit hit while writing", false,
         [](const std::string&) {
             signal(SIGXFSZ, SIG_IGN);
             rlimit limit{4096, 4096};
             return setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         0},
        {"link at Setting.tmp, write fails", true,
         [](const std::string&) {
             signal(SIGXFSZ, SIG_IGN);
             rlimit limit{4096, 4096};
             return setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         0},
        // Root writes through permission bits: a read-only bind mount in the child's own namespace.
        {"read-only folder", false,
         [](const std::string& dir) {
             if (geteuid() != 0) return chmod(dir.c_str(), 0555) == 0;
             // The working directory must be entered again to be on the read-only view.
             return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 &&
                    chdir(dir.c_str()) == 0;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WorkingDirectory inside(dir.path());
        write_file("Setting.BIN", encode(plain));
        write_file("victim.txt", "not to be overwritten\n");
        if (c.link_at_tmp) {
            ASSERT_EQ(symlink("victim.txt", "Setting.tmp"), 0);
        } else {
            write_file("Setting.tmp", "the previous decoded copy\n");
        }
        auto before = folder_snapshot(".");
        int status = run_in_child([&] {
            if (!c.confine(dir.path())) return 77;
            std::fclose(stdout);  // nothing to print on these paths
            return DecodedIni();
        });
        chmod(".", 0700);
        if (status == 77) GTEST_SKIP() << "this machine can't set the case up";
        EXPECT_EQ(status, c.result);
        auto after = folder_snapshot(".");
        EXPECT_EQ(read_file("victim.txt"), "not to be overwritten\n");
        if (c.result == 1) {
            EXPECT_EQ(after["Setting.tmp"].substr(0, 5), "file ");
            EXPECT_EQ(read_file("Setting.tmp"), plain);
            before.erase("Setting.tmp");
            after.erase("Setting.tmp");
        }
        EXPECT_EQ(after, before);
    }
}

// Setting.BIN is read only when it is a regular file: a fifo is never waited on.
TEST(SettingsDecode, SettingBinMustBeARegularFile) {
    struct Case {
        const char* what;
        std::function<int()> make;
    } cases[] = {
        {"fifo", [] { return mkfifo("Setting.BIN", 0666); }},
        {"folder", [] { return mkdir("Setting.BIN", 0755); }},
        {"link to a fifo", [] { return mkfifo("fifo", 0666) | symlink("fifo", "Setting.BIN"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WorkingDirectory inside(dir.path());
        ASSERT_EQ(c.make(), 0);
        write_file("Setting.tmp", "keep me\n");
        auto before = folder_snapshot(".");
        int status = run_in_child([] {
            if (std::freopen("out.txt", "w", stdout) == nullptr) return 77;
            int result = DecodedIni();
            std::fflush(stdout);
            return result == 0 ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "blocked on the fifo" : "decoded");
        EXPECT_EQ(read_file("out.txt"), "Can't find Setting file\n");
        unlink("out.txt");
        EXPECT_EQ(folder_snapshot("."), before);
    }
}

}  // namespace
