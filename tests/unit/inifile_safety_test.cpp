// The INI library's writes as another user would meet them: permissions, files with several
// names, writers in several processes, writes that would disturb other keys, flushes, and names
// that are not regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sys/file_replace.h"
#include <morrowkeep/inifile/inifile.h>
#include "support/files.h"
#include "support/process.h"

using namespace std::string_literals;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs `body` in a forked child; its exit status, or 128 + the signal that ended it.
int run_in_child(const std::function<int()>& body, unsigned seconds = 20) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);  // a call that blocks must fail its case, not hang the suite
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Becomes `uid`:`gid` for good, with no supplementary groups; false when that fails.
bool become(uid_t uid, gid_t gid) {
    return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// ---------------------------------------------------------------------------------------------
// Permissions: a write succeeds exactly where writing the file itself is allowed, and the file
// keeps its owner, group, permission bits and other names.

TEST(IniWritePermissions, OnlyWhereTheFileItselfMayBeWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "writing as another user needs root";
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        mode_t folder_mode;  // the folder belongs to root
        bool second_name;    // the file has another hard link in the folder
        uid_t writer;
        int written;
        bool same_file;  // rewritten in place rather than replaced
    } cases[] = {
        {"root's 0644 file in a folder nobody may write", 0, 0, 0644, 0777, false, kNobody, 0, true},
        {"nobody's own 0444 file", kNobody, kNogroup, 0444, 0777, false, kNobody, 0, true},
        {"root's 0600 file", 0, 0, 0600, 0777, false, kNobody, 0, true},
        {"root's 0666 file: rewritten in place, still root's", 0, 0, 0666, 0777, false, kNobody, 1, true},
        {"nobody's own file in a folder nobody may not write", kNobody, kNogroup, 0644, 0755, false, kNobody, 1, true},
        {"nobody's own file in a folder nobody may write", kNobody, kNogroup, 0640, 0777, false, kNobody, 1, false},
        {"root's file with two names, written by root", 0, 0, 0640, 0755, true, 0, 1, true},
        {"root's file with one name, written by root", 4321, 4322, 0604, 0755, false, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), c.folder_mode), 0);
        const std::string file = dir.path() + "/settings.ini";
        const std::string other_name = dir.path() + "/other-name.ini";
        write_file(file, "[S]\nk=old\nx=1\n");
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (c.second_name) {
            ASSERT_EQ(link(file.c_str(), other_name.c_str()), 0);
        }
        const struct stat before = stat_of(file);

        int status = run_in_child([&] {
            if (c.writer != 0 && !become(c.writer, c.writer)) return 77;
            return write_profile_string("S", "k", "new", file.c_str());
        });
        ASSERT_NE(status, 77) << "could not change the user id";
        EXPECT_EQ(status, c.written);

        const struct stat after = stat_of(file);
        EXPECT_EQ(read_file(file), c.written ? "[S]\nk=new\nx=1\n" : "[S]\nk=old\nx=1\n");
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
        if (c.second_name) {
            EXPECT_EQ(read_file(other_name), read_file(file)) << "the other name lost the file";
        }
        // Nothing left beside it.
        EXPECT_EQ(folder_snapshot(dir.path()).size(), c.second_name ? 2u : 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Writers in several processes: each read-modify-write holds the file's lock, so none loses
// another's update, whether the file is replaced or rewritten in place.

TEST(IniWriteConcurrency, WritersInSeveralProcessesLoseNoUpdate) {
    constexpr int kWriters = 3;
    constexpr int kWritesEach = 60;
    for (bool second_name : {false, true}) {
        SCOPED_TRACE(second_name ? "rewritten in place (two names)" : "replaced through a new file");
        TempDir dir;
        const std::string file = dir.path() + "/settings.ini";
        write_file(file, "[S]\nfirst=1\n");
        if (second_name) {
            ASSERT_EQ(link(file.c_str(), (dir.path() + "/other-name.ini").c_str()), 0);
        }
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            pid_t pid = fork();
            if (pid == 0) {
                alarm(60);
                int failed = 0;
                for (int i = 0; i < kWritesEach; ++i) {
                    const std::string key = "w" + std::to_string(w) + "k" + std::to_string(i);
                    // Half in a section of the writer's own, half in the shared one.
                    const std::string section = i % 2 ? "S" : "T" + std::to_string(w);
                    if (write_profile_string(section.c_str(), key.c_str(), std::to_string(i).c_str(), file.c_str()) !=
                        1)
                        ++failed;
                }
                _exit(failed);
            }
            writers.push_back(pid);
        }
        for (pid_t pid : writers) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
        }
        int lost = 0;
        for (int w = 0; w < kWriters; ++w)
            for (int i = 0; i < kWritesEach; ++i) {
                const std::string key = "w" + std::to_string(w) + "k" + std::to_string(i);
                const std::string section = i % 2 ? "S" : "T" + std::to_string(w);
                char value[16];
                if (!read_profile_string(section.c_str(), key.c_str(), value, sizeof value, nullptr, file.c_str()) ||
                    value != std::to_string(i))
                    ++lost;
            }
        EXPECT_EQ(lost, 0) << "of " << kWriters * kWritesEach << " writes";
        EXPECT_EQ(read_profile_int("S", "first", 0, file.c_str()), 1);
        EXPECT_EQ(folder_snapshot(dir.path()).size(), second_name ? 2u : 1u) << "a temporary file was left";
    }
}

// ---------------------------------------------------------------------------------------------
// Other keys and sections: a write only ever writes the line of its own key in its own section
// (exact names; reads still match by prefix). Where that line can't be told apart, or a read of
// the key would not find it, the write is refused and the file stays as it was.

TEST(IniWriteOtherKeys, AreNeverChangedOrHidden) {
    struct Case {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;  // empty: refused, the file as before
    } cases[] = {
        {"shorter key's line is not the longer key's", "[S]\nfw=1\n", "S", "fwVer", "9", "[S]\nfwVer=9\nfw=1\n"},
        {"own line found past a shorter key's", "[S]\nfw=1\nfwVer=2\n", "S", "fwVer", "9", ""},
        {"shorter key kept behind the longer one", "[S]\nfwVer=AB12\nfw=0\n", "S", "fw", "1",
         "[S]\nfwVer=AB12\nfw=1\n"},
        {"prefix header is another section", "[ID]\nx=1\n", "IDTable", "fwVer", "2",
         "[ID]\nx=1\n\n[IDTable]\nfwVer=2\n"},
        {"prefix header holding the key hides the new section", "[ID]\nfwVer=1\n", "IDTable", "fwVer", "2", ""},
        {"longer header is another section", "[IDTable]\nfwVer=1\n", "ID", "fwVer", "2",
         "[IDTable]\nfwVer=1\n\n[ID]\nfwVer=2\n"},
        {"own section after a prefix header", "[ID]\nx=1\n[IDTable]\nfwVer=1\n", "IDTable", "fwVer", "2",
         "[ID]\nx=1\n[IDTable]\nfwVer=2\n"},
        {"empty header answers for every section", "[]\nk=1\n", "S", "k", "2", ""},
        // A line end in the value would write lines of other keys or sections.
        {"value with a line of another key", "[S]\nk=1\nx=2\n", "S", "k", "v\nx=evil", ""},
        {"value with a line of a new key", "[S]\nk=1\nx=2\n", "S", "k", "v\ny=3", ""},
        {"value with a header", "[S]\nk=1\n", "S", "k", "v\r[T]", ""},
        {"new value with a line end", "[S]\nx=2\n", "S", "k", "v\n", ""},
        {"keys read through the written line follow it", "[S]\nfw=1\nfwVer=2\n", "S", "fw", "7",
         "[S]\nfw=7\nfwVer=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.path() + "/settings.ini";
        write_file(file, c.before);
        const bool refused = c.after.empty();
        EXPECT_EQ(write_profile_string(c.section, c.key, c.value, file.c_str()), refused ? 0 : 1);
        EXPECT_EQ(read_file(file), refused ? c.before : c.after);
        EXPECT_EQ(folder_snapshot(dir.path()).size(), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Flushes: the file that ends up under the name was flushed holding exactly the new text, and a
// new file before it took the name.

struct Flush {
    ino_t flushed;
    std::string contents;
    ino_t at_name;  // what the name referred to at the time
};
std::vector<Flush> g_flushes;
std::string g_watched;

int recording_flush(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The descriptor may be write-only: read the file through a descriptor of our own.
        std::string contents = "?";
        try {
            contents = read_file("/proc/self/fd/" + std::to_string(fd));
        } catch (...) {
        }
        struct stat named {};
        stat(g_watched.c_str(), &named);
        g_flushes.push_back({st.st_ino, contents, named.st_ino});
    }
    return fsync(fd);
}

TEST(IniWriteFlush, TheNewTextIsOnTheDiskBeforeItTakesTheName) {
    struct Case {
        const char* what;
        bool exists;
        bool second_name;
        bool replaced;  // a new file took the name
    } cases[] = {
        {"replaced through a new file", true, false, true},
        {"rewritten in place", true, true, false},
        {"created", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        g_watched = dir.path() + "/settings.ini";
        if (c.exists) write_file(g_watched, "[S]\nk=old\n");
        if (c.second_name) {
            ASSERT_EQ(link(g_watched.c_str(), (dir.path() + "/other.ini").c_str()), 0);
        }
        g_flushes.clear();
        file_flush = recording_flush;
        const int written = write_profile_string("S", "k", "new", g_watched.c_str());
        file_flush = fsync;
        ASSERT_EQ(written, 1);
        const std::string expected = "[S]\nk=new\n";
        ASSERT_EQ(read_file(g_watched), expected);
        const ino_t final_file = stat_of(g_watched).st_ino;
        bool flushed_whole = false;
        for (const Flush& f : g_flushes) {
            if (f.flushed != final_file || f.contents != expected) continue;
            flushed_whole = true;
            if (c.replaced) {
                EXPECT_NE(f.at_name, final_file) << "flushed only after it took the name";
            }
        }
        EXPECT_TRUE(flushed_whole) << "the file under the name was never flushed with the new text";
    }
}

// ---------------------------------------------------------------------------------------------
// Names that are not regular files: refused at once, never waited on.

TEST(IniNotARegularFile, IsNeitherReadNorWritten) {
    struct Case {
        const char* what;
        std::function<void(const std::string& name)> make;
    } cases[] = {
        {"fifo", [](const std::string& name) { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); }},
        {"folder", [](const std::string& name) { ASSERT_EQ(mkdir(name.c_str(), 0755), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.path() + "/settings.ini";
        c.make(name);
        const auto before = folder_snapshot(dir.path());
        int status = run_in_child(
            [&] {
                char buf[MAX_FILE_SIZE];
                int length = -1;
                if (load_ini_file(name.c_str(), buf, &length) != 0 || length != 0 || buf[0] != '\0') return 1;
                char value[8];
                if (read_profile_string("S", "k", value, sizeof value, "dflt", name.c_str()) != 0 ||
                    std::strcmp(value, "dflt") != 0)
                    return 2;
                if (read_profile_int("S", "k", -4, name.c_str()) != -4) return 3;
                if (write_profile_string("S", "k", "v", name.c_str()) != 0) return 4;
                return 0;
            },
            5);
        EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "blocked" : "a call did not fail");
        EXPECT_EQ(folder_snapshot(dir.path()), before);
    }
}

}  // namespace
