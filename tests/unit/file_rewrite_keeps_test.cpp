// SPDX-License-Identifier: Apache-2.0
// A file the library rewrites stays the file it was: an INI file keeps its extended attributes
// and ACLs (and gains none from its folder), and an INI file or Setting.tmp that is a bind mount,
// as containers hand in configuration, is written in place rather than not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <morrowkeep/firmware/setting_file_decode.h>
#include <morrowkeep/inifile/inifile.h>
#include "support/files.h"
#include "support/process.h"

namespace {

// A POSIX ACL as the kernel keeps it in system.posix_acl_*: version 2, then tag, permissions and
// id of each entry, little-endian.
struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};
std::string acl(const std::vector<AclEntry>& entries) {
    std::string bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}
enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
constexpr uint32_t kNoId = 0xFFFFFFFF;
// Owner rw, user 4321 r, group r, mask r, others nothing: mode 0640.
const std::string kFileAcl = acl(
    {{kUserObj, 6, kNoId}, {kUser, 4, 4321}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});
// What a folder hands its new files: user 4321 may write them.
const std::string kFolderDefaultAcl = acl(
    {{kUserObj, 7, kNoId}, {kUser, 7, 4321}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});

std::map<std::string, std::string> attributes(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[4096];
    ssize_t n = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        ssize_t size = getxattr(path.c_str(), names + at, value, sizeof value);
        if (size >= 0) out[names + at] = std::string(value, static_cast<size_t>(size));
    }
    return out;
}

TEST(IniWriteAttributes, AreKeptAndNoneAreGained) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> file;  // the file's attributes before the write
        std::string folder_default;               // the folder's default ACL, "" for none
    } cases[] = {
        {"a user attribute", {{"user.origin", "handed in by the provisioning tool"}}, ""},
        {"an attribute holding any byte", {{"user.bytes", std::string("\0\x01\xff\n=", 5)}}, ""},
        {"an ACL", {{"system.posix_acl_access", kFileAcl}}, ""},
        {"an ACL and a user attribute", {{"system.posix_acl_access", kFileAcl}, {"user.origin", "x"}}, ""},
        {"none, in a folder whose default ACL new files get", {}, kFolderDefaultAcl},
        {"a user attribute, in a folder with a default ACL", {{"user.origin", "y"}}, kFolderDefaultAcl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.path() + "/settings.ini";
        write_file(file, "[S]\nk=old\nx=1\n");
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        bool refused = false;
        for (const auto& [name, value] : c.file)
            if (setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) refused = true;
        if (!c.folder_default.empty() && setxattr(dir.path().c_str(), "system.posix_acl_default",
                                                  c.folder_default.data(), c.folder_default.size(), 0) != 0)
            refused = true;
        if (refused) GTEST_SKIP() << "this file system keeps no such attributes: " << std::strerror(errno);
        const std::map<std::string, std::string> before = attributes(file);
        ASSERT_EQ(before.size(), c.file.size());
        struct stat st_before;
        ASSERT_EQ(stat(file.c_str(), &st_before), 0);

        EXPECT_EQ(write_profile_string("S", "k", "new", file.c_str()), 1);
        EXPECT_EQ(read_file(file), "[S]\nk=new\nx=1\n");
        EXPECT_EQ(attributes(file), before);
        struct stat st_after;
        ASSERT_EQ(stat(file.c_str(), &st_after), 0);
        EXPECT_EQ(st_after.st_mode & 07777, st_before.st_mode & 07777);
        EXPECT_EQ(folder_snapshot(dir.path()).size(), 1u) << "nothing left beside it";
    }
}

// Runs `body` in a child with a mount namespace of its own (mounts private), so that its bind
// mounts vanish with it; its exit status, 77 when the namespace can't be had.
int in_mount_namespace(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string encode(const std::string& plain) {
    std::string encoded = plain;
    for (size_t i = 0; i < encoded.size(); ++i)
        encoded[i] = static_cast<char>(static_cast<unsigned char>(encoded[i]) + (i % 256));
    return encoded;
}

// A name that is a mount point can't be renamed over (EBUSY): the file is written in place, and
// the file under the mount, which nobody sees, is left alone.
TEST(BindMountedFile, IsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    const std::string plain = "[IDTable]\nfwVer=SFP10A06\n";
    struct Case {
        const char* what;
        const char* name;  // in the folder, bind-mounted from outside it
        std::function<int(const std::string& dir)> write;
        std::string written;
    } cases[] = {
        {"an INI file", "settings.ini",
         [](const std::string& dir) { return write_profile_string("S", "k", "new", (dir + "/settings.ini").c_str()); },
         "[S]\nk=new\nx=1\n"},
        {"Setting.tmp", "Setting.tmp",
         [](const std::string& dir) {
             if (chdir(dir.c_str()) != 0) return 99;
             std::freopen("/dev/null", "w", stdout);
             return DecodedIni();
         },
         plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, outside;
        const std::string target = dir.path() + "/" + c.name, source = outside.path() + "/handed-in";
        write_file(dir.path() + "/Setting.BIN", encode(plain));
        write_file(target, "under the mount\n");
        write_file(source, "[S]\nk=old\nx=1\n");
        int status = in_mount_namespace([&] {
            if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
            return c.write(dir.path());
        });
        if (status == 77) GTEST_SKIP() << "no private mount namespace or bind mount here";
        EXPECT_EQ(status, 1) << "the write's result";
        EXPECT_EQ(read_file(source), c.written) << "the mounted file, written in place";
        EXPECT_EQ(read_file(target), "under the mount\n");
        EXPECT_EQ(folder_snapshot(outside.path()).size(), 1u);
        EXPECT_EQ(folder_snapshot(dir.path()).size(), 2u) << "no temporary file left beside it";
    }
}

}  // namespace
