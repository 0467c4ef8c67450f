// SPDX-License-Identifier: Apache-2.0
// The erase password: a file that holds a NUL byte or that others may read, and Ctrl-C at the
// prompt on a terminal (a pseudo-terminal here), which must give the echo back.
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "service/exit_status.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

TEST_F(ServiceSim, APasswordFileIsTakenWholeOrNotAtAll) {
    // A NUL byte anywhere in the first line rejects the file, but one after the first line does
    // not, so only the first line is taken. The 32-byte line with CR LF is accepted, so both end
    // characters are stripped before the limit of 1 to 32 bytes is applied. A file the group or
    // others can read only draws a warning.
    struct Case {
        const char* what;
        std::string bytes;
        mode_t mode;
        int status;
        const char* said;  // on standard error; "" for nothing
    } cases[] = {
        {"a NUL byte", std::string("ab\0cd\n", 6), 0600, service_exit::kExitRejected, "NUL byte"},
        {"a NUL byte at the end", std::string("abcd\0\n", 6), 0600, service_exit::kExitRejected, "NUL byte"},
        {"a NUL byte after the first line", std::string("abcd\n\0", 6), 0600, service_exit::kExitOk, ""},
        {"readable by others", "erase-me\n", 0644, service_exit::kExitOk, "can be read by others"},
        {"readable by the group", "erase-me\n", 0640, service_exit::kExitOk, "can be read by others"},
        {"the owner's alone", "erase-me\n", 0600, service_exit::kExitOk, ""},
        {"33 bytes", std::string(33, 'p'), 0600, service_exit::kExitRejected, "1 to 32 bytes"},
        {"32 bytes and a CR LF", std::string(32, 'p') + "\r\n", 0600, service_exit::kExitOk, ""},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        // The file is written with the case's mode, which decides whether the permission warning
        // appears.
        std::string password = file("password", c.bytes, c.mode);
        ProcessResult r = service({"erase", "secure", "/dev/sda", "--password-file", password, kGuard});
        EXPECT_EQ(r.status, c.status) << c.what << r.err;
        // An empty said string means no diagnostic may start with the program's prefix.
        if (*c.said)
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << r.err;
        else
            EXPECT_EQ(r.err.find("morrowkeep-service:"), std::string::npos) << c.what << r.err;
        // A rejected file must stop the run before anything beyond identification reaches the
        // drive.
        if (c.status != service_exit::kExitOk) {
            EXPECT_TRUE(only_identification(log("/dev/sda"))) << c.what;
        } else {
            // The log lines are joined so that one search can find the erase command anywhere in
            // the log.
            std::string all;
            for (const std::string& l : log("/dev/sda")) all += l + "\n";
            EXPECT_NE(all.find(" E0 F4 "), std::string::npos) << c.what << ": no ERASE UNIT";
        }
        // In every case the drive ends without a password: a rejected run never set one, and a
        // successful erase leaves none.
        EXPECT_EQ(shown("/dev/sda", "password"), "none") << c.what;
    }
}

TEST_F(ServiceSim, AFailedEraseSaysInItsDocumentWhetherTheDriveWillLock) {
    struct Case {
        const char* faults;
        bool removed;
    } cases[] = {
        {"fail=security-erase-unit", true},
        {"fail=security-erase-prepare", true},
        {"fail=security-erase-unit,security-disable-password", false},
        {"refuse=security-erase-unit,security-disable-password", false},
    };
    std::string password = file("password", "erase-me\n");
    for (const Case& c : cases) {
        ctl({"reset"});
        ctl({"set", "/dev/sda", c.faults});
        int status = -1;
        json doc = service_json({"erase", "secure", "/dev/sda", "--password-file", password, kGuard}, &status);
        EXPECT_EQ(status, service_exit::kExitFailed) << c.faults;
        EXPECT_EQ(doc["succeeded"], false) << c.faults;
        EXPECT_EQ(doc["password_removed"], c.removed) << c.faults;
        EXPECT_EQ(doc["drive_will_lock"], !c.removed) << c.faults;
        EXPECT_EQ(shown("/dev/sda", "password") == "none", c.removed) << c.faults;
        // The warning is searched in the dump of the whole warnings value, so its exact shape does
        // not matter.
        bool warned = doc.contains("warnings") && doc["warnings"].dump().find("will lock") != std::string::npos;
        EXPECT_EQ(warned, !c.removed) << doc.dump();
    }
}

// Reads from the terminal's master side until `text` has been seen or 10 s passed.
bool wait_for(int master, const std::string& text, std::string* seen) {
    for (int i = 0; i < 100; ++i) {
        if (seen->find(text) != std::string::npos) return true;
        pollfd p = {master, POLLIN, 0};
        // A poll that times out or fails uses up one try instead of ending the wait.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        // A read of 0 or an error, as when the child's side of the terminal has closed, ends the
        // wait with false.
        if (n <= 0) return false;
        seen->append(buffer, static_cast<size_t>(n));
    }
    // The text may have arrived in the last read, so the search is made once more.
    return seen->find(text) != std::string::npos;
}

TEST_F(ServiceSim, CtrlCAtThePasswordPromptGivesTheEchoBack) {
    // One pass sends the terminal's interrupt character; the other sends SIGTERM directly. Both
    // must restore the echo.
    for (bool by_key : {true, false}) {
        ctl({"reset"});
        int master = -1;
        // forkpty gives the child the slave side as its controlling terminal and standard streams,
        // and the parent keeps the master.
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const std::string& e : env()) putenv(strdup(e.c_str()));
            execl(MK_SERVICE_SIM_BINARY, MK_SERVICE_SIM_BINARY, "erase", "secure", "/dev/sda", kGuard,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        // The service switches the echo off before showing its prompt, so the terminal is
        // inspected only after the prompt is seen.
        ASSERT_TRUE(wait_for(master, "(not shown): ", &seen)) << seen;
        struct termios t;
        ASSERT_EQ(tcgetattr(master, &t), 0);
        EXPECT_EQ(t.c_lflag & ECHO, 0u);  // typing is not shown
        if (by_key) {
            // The interrupt character is read from the terminal's own settings. The line
            // discipline turns it into SIGINT for the foreground process group.
            char ctrl_c = t.c_cc[VINTR];
            ASSERT_EQ(write(master, &ctrl_c, 1), 1);
        } else {
            kill(pid, SIGTERM);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The service must end by the signal itself rather than exit, yet still restore the
        // terminal first.
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        // The terminal settings outlive the child while the master stays open, so they show what
        // the child left behind.
        ASSERT_EQ(tcgetattr(master, &t), 0);
        EXPECT_NE(t.c_lflag & ECHO, 0u) << (by_key ? "Ctrl-C" : "SIGTERM") << ": the echo stayed off";
        close(master);
        EXPECT_TRUE(only_identification(log("/dev/sda")));
        EXPECT_EQ(shown("/dev/sda", "password"), "none");
    }
}

}  // namespace
