// Ctrl-C during an operation that must not be cut off (a security erase, a firmware download):
// the process says so and carries on, instead of leaving a drive half-way.
#pragma once

#include <csignal>

class UninterruptibleSection {
public:
    // `what`: a static text naming the operation, for the message.
    explicit UninterruptibleSection(const char* what);
    ~UninterruptibleSection();
    UninterruptibleSection(const UninterruptibleSection&) = delete;
    UninterruptibleSection& operator=(const UninterruptibleSection&) = delete;
};

// The signals that end the process by default and that a user or a session's end sends.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// The handlers an install_ending_handler replaced, to put back.
struct SavedEndingHandlers {
    struct sigaction actions[kEndingSignalCount];
};

// Installs `handler` for every ending signal, each of them blocked while it runs; `saved` gets the
// handlers replaced.
void install_ending_handler(void (*handler)(int), SavedEndingHandlers* saved);
void restore_ending_handlers(const SavedEndingHandlers& saved);
// Ends the process as `signal` would have by default: the last step of an ending handler that has
// tidied up. Async-signal-safe.
void end_as_signal(int signal);
