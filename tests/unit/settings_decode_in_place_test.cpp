// SPDX-License-Identifier: Apache-2.0
// DecodedIni run by a user who may write Setting.tmp but not its folder: the file is rewritten
// in place, as the INI writer does; where it can't be written at all, a line says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <morrowkeep/firmware/setting_file_decode.h>
#include "support/files.h"
#include "support/process.h"

namespace {

// The child drops to these ids, the usual nobody and nogroup, so it owns nothing in the root-owned
// test folder.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Adds each byte's position modulo 256, wrapping within the byte: a 0xFF at position 1 becomes
// 0x00. The case that succeeds expects DecodedIni to turn this back into plain.
std::string encode(const std::string& plain) {
    std::string encoded = plain;
    for (size_t i = 0; i < encoded.size(); ++i)
        encoded[i] = static_cast<char>(static_cast<unsigned char>(encoded[i]) + (i % 256));
    return encoded;
}

TEST(SettingsDecodeAsAnotherUser, RewritesSettingTmpInPlaceOrSaysWhatFailed) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const std::string plain = "[IDTable]\nfwVer=SFP10A06\nModel=Tarvik SSD\n";
    struct Case {
        const char* what;
        mode_t tmp_mode;  // root's Setting.tmp; 0: a link to a file nobody may write
        int result;
        const char* printed;
    } cases[] = {
        {"root's 0666 Setting.tmp in root's 0755 folder", 0666, 1, ""},
        {"root's 0644 Setting.tmp", 0644, 0, "Can't write Setting.tmp: Permission denied\n"},
        {"a link at Setting.tmp", 0, 0, "Can't write Setting.tmp: Invalid argument\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The folder is root-owned and 0755, so the unprivileged child can't create a file beside
        // Setting.tmp and can only rewrite it where it is.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        // Longer than plain, so a rewrite that did not truncate would leave a tail of the old text
        // behind the new one.
        const std::string old_text = "the previous decoded copy, longer than the new one by far, so it is cut\n";
        write_file(dir.path() + "/Setting.BIN", encode(plain));
        chmod((dir.path() + "/Setting.BIN").c_str(), 0644);
        if (c.tmp_mode) {
            write_file(dir.path() + "/Setting.tmp", old_text);
            chmod((dir.path() + "/Setting.tmp").c_str(), c.tmp_mode);
        } else {
            // The link's target is writable by everyone, so only the decoder's refusal to follow
            // the link keeps victim unchanged.
            write_file(dir.path() + "/victim", old_text);
            chmod((dir.path() + "/victim").c_str(), 0666);
            ASSERT_EQ(symlink("victim", (dir.path() + "/Setting.tmp").c_str()), 0);
        }
        std::string printed_to = dir.path() + "/printed";
        pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            // stdout is redirected while the child is still root, because the output file is
            // created in the root-owned folder.
            if (std::freopen(printed_to.c_str(), "w", stdout) == nullptr) _exit(77);
            // Groups are dropped first and the user id last: once the user id is nobody, the group
            // calls would no longer be allowed. Any failure exits 77, which the parent turns into
            // a skip.
            if (chdir(dir.path().c_str()) != 0 || setgroups(0, nullptr) != 0 ||
                setresgid(kNogroup, kNogroup, kNogroup) || setresuid(kNobody, kNobody, kNobody))
                _exit(77);
            int result = DecodedIni();
            // _exit skips stdio's flush, so the output is flushed here or it would never reach the
            // file.
            std::fflush(stdout);
            _exit(result);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this machine can't set the case up";
        EXPECT_EQ(WEXITSTATUS(status), c.result);
        EXPECT_EQ(read_file(printed_to), c.printed);
        if (c.tmp_mode) {
            std::string path = dir.path() + "/Setting.tmp";
            EXPECT_EQ(read_file(path), c.result == 1 ? plain : old_text);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);  // the same file, rewritten: still root's
            // The permission bits stay as the case set them.
            EXPECT_EQ(st.st_mode & 0777, c.tmp_mode);
        } else {
            EXPECT_EQ(read_file(dir.path() + "/victim"), old_text);  // never written through the link
        }
    }
}

}  // namespace
