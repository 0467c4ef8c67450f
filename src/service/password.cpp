#include "service/password.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "service/exit_status.h"
#include "service/staging.h"

namespace {

const size_t kMaxPassword = 32;  // the ATA password field
// A password file is read whole before its first line is taken: anything larger is not one.
const size_t kMaxPasswordFile = 4096;

bool from_terminal(std::string* password, std::string* error) {
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *error = "no password: give --password-file FILE, or run on a terminal to be asked";
        return false;
    }
    struct termios saved;
    bool have_terminal = ::tcgetattr(tty, &saved) == 0;
    if (have_terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const char prompt[] = "ATA user password for the erase (not shown): ";
    if (::write(tty, prompt, sizeof prompt - 1) < 0) {
        // The prompt is a courtesy; the read below still works.
    }
    std::string line;
    char c;
    while (::read(tty, &c, 1) == 1 && c != '\n') line += c;
    if (have_terminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    *password = line;
    return true;
}

}  // namespace

bool read_password(const std::string& file, std::string* password, std::string* error, int* status) {
    std::string text;
    if (!file.empty()) {
        if (!read_regular_file(file, &text, error, kMaxPasswordFile)) {
            *status = kExitRejected;
            return false;
        }
        size_t end = text.find('\n');
        if (end != std::string::npos) text.resize(end);
    } else if (!from_terminal(&text, error)) {
        *status = kExitUsage;
        return false;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text.size() > kMaxPassword) {
        *error = "the password must have 1 to 32 bytes";
        *status = file.empty() ? kExitUsage : kExitRejected;
        return false;
    }
    *password = text;
    return true;
}
