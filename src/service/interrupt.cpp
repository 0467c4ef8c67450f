#include "service/interrupt.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

const char* volatile g_what = "";
struct sigaction g_saved_int, g_saved_term;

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
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the pass-through calls go on rather than fail with EINTR
    sigaction(SIGINT, &action, &g_saved_int);
    sigaction(SIGTERM, &action, &g_saved_term);
}

UninterruptibleSection::~UninterruptibleSection() {
    sigaction(SIGINT, &g_saved_int, nullptr);
    sigaction(SIGTERM, &g_saved_term, nullptr);
}
