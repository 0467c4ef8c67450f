#include "service/interrupt.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// The signals that end a process by default and that a user or a session's end sends: each
// would cut the drive off midway. SIGPIPE is ignored instead (a reader that went away makes the
// write fail, which the run reports at its end).
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
const int kCount = sizeof kSignals / sizeof kSignals[0];

const char* volatile g_what = "";
struct sigaction g_saved[kCount];

void on_signal(int) {
    // Only async-signal-safe calls here.
    const char head[] = "\nmorrowkeep-service: the ";
    const char tail[] = " cannot be interrupted safely; it goes on until the drive is done\n";
    ssize_t ignored = ::write(2, head, sizeof head - 1);
    ignored = ::write(2, g_what, std::strlen(g_what));
    ignored = ::write(2, tail, sizeof tail - 1);
    (void)ignored;
}

}  // namespace

UninterruptibleSection::UninterruptibleSection(const char* what) {
    g_what = what;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);  // one message at a time
    action.sa_flags = SA_RESTART;  // the pass-through calls go on rather than fail with EINTR
    for (int i = 0; i < kCount; ++i) {
        action.sa_handler = kSignals[i] == SIGPIPE ? SIG_IGN : on_signal;
        sigaction(kSignals[i], &action, &g_saved[i]);
    }
}

UninterruptibleSection::~UninterruptibleSection() {
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &g_saved[i], nullptr);
}

void install_ending_handler(void (*handler)(int), SavedEndingHandlers* saved) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
    for (int i = 0; i < kEndingSignalCount; ++i) sigaction(kEndingSignals[i], &action, &saved->actions[i]);
}

void restore_ending_handlers(const SavedEndingHandlers& saved) {
    for (int i = 0; i < kEndingSignalCount; ++i) sigaction(kEndingSignals[i], &saved.actions[i], nullptr);
}

void end_as_signal(int signal) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    ::raise(signal);
}
