// In-process: Ctrl-C inside an operation that must not stop is answered with a message, and the
// process goes on; outside it, the signal's earlier handling is back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "service/interrupt.h"

namespace {

volatile sig_atomic_t g_earlier = 0;
void earlier_handler(int) { g_earlier = 1; }

// What `body` wrote on standard error.
template <typename Body>
std::string stderr_of(Body body) {
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(file), 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(file);
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(UninterruptibleSection, CtrlCSaysSoAndTheOperationGoesOn) {
    struct sigaction action = {};
    action.sa_handler = earlier_handler;
    sigaction(SIGINT, &action, nullptr);

    bool went_on = false;
    std::string said = stderr_of([&] {
        UninterruptibleSection section("security erase");
        raise(SIGINT);
        went_on = true;
    });
    EXPECT_TRUE(went_on);
    EXPECT_EQ(said,
              "\nmorrowkeep-service: the security erase cannot be interrupted safely; it goes on until the drive "
              "is done\n");
    EXPECT_EQ(g_earlier, 0);

    raise(SIGINT);  // the earlier handler is back
    EXPECT_EQ(g_earlier, 1);
    signal(SIGINT, SIG_DFL);
}

TEST(UninterruptibleSection, EverySignalThatWouldEndTheProcessIsHeld) {
    // SIGHUP when the session ends, SIGQUIT from Ctrl-backslash, SIGPIPE when a reader goes away: each
    // ends a process by default, so each would leave the drive midway.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        signal(s, earlier_handler);
        g_earlier = 0;
        bool went_on = false;
        std::string said = stderr_of([&] {
            UninterruptibleSection section("firmware operation");
            raise(s);
            went_on = true;
        });
        EXPECT_TRUE(went_on) << strsignal(s);
        EXPECT_EQ(g_earlier, 0) << strsignal(s);
        if (s == SIGPIPE)
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find("the firmware operation cannot be interrupted safely"), std::string::npos) << said;
        raise(s);  // the earlier handling is back
        EXPECT_EQ(g_earlier, 1) << strsignal(s);
        signal(s, SIG_DFL);
    }
}

}  // namespace
