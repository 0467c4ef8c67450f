#include "service/password.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "service/exit_status.h"
#include "service/interrupt.h"

namespace {

const size_t kMaxPassword = 32;  // the ATA password field
// A password file is read whole before its first line is taken: anything larger is not one.
const size_t kMaxPasswordFile = 4096;

// Every copy of the password is wiped before its memory is given back.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

// The terminal whose echo is off while the password is typed, for the signal handler.
volatile int g_tty = -1;
struct termios g_saved_termios;
SavedEndingHandlers g_saved_actions;

void restore_echo_and_end(int signal) {
    // Only async-signal-safe calls: the echo back on, then end as the signal would have.
    if (g_tty >= 0) {
        ::tcsetattr(g_tty, TCSAFLUSH, &g_saved_termios);
        ssize_t ignored = ::write(g_tty, "\n", 1);
        (void)ignored;
    }
    end_as_signal(signal);
}

// Holds the terminal's echo off; a signal that ends the process turns it back on first.
class EchoOff {
public:
    explicit EchoOff(int tty) {
        if (::tcgetattr(tty, &g_saved_termios) != 0) return;
        install_ending_handler(restore_echo_and_end, &g_saved_actions);
        g_tty = tty;
        struct termios quiet = g_saved_termios;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        if (g_tty < 0) return;
        ::tcsetattr(g_tty, TCSAFLUSH, &g_saved_termios);
        g_tty = -1;
        restore_ending_handlers(g_saved_actions);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// The typed line into `line` (at most `size` bytes kept); its length, or -1 without a terminal.
long from_terminal(char* line, size_t size, std::string* error) {
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *error = "no password: give --password-file FILE, or run on a terminal to be asked";
        return -1;
    }
    size_t length = 0;
    {
        EchoOff quiet(tty);
        const char prompt[] = "ATA user password for the erase (not shown): ";
        if (::write(tty, prompt, sizeof prompt - 1) < 0) {
            // The prompt is a courtesy; the read below still works.
        }
        char c;
        while (::read(tty, &c, 1) == 1 && c != '\n') {
            if (length < size) line[length] = c;
            ++length;
        }
        c = 0;
    }
    ::close(tty);
    return static_cast<long>(length);
}

// The password file whole into `bytes` (room for kMaxPasswordFile); its length, or -1.
long from_file(const std::string& file, char* bytes, std::string* error) {
    // O_NONBLOCK: opening a fifo must not hang before fstat tells what it is.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + file + ": " + (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = file + " is not a regular file";
        return -1;
    }
    if (st.st_size > static_cast<off_t>(kMaxPasswordFile)) {
        ::close(fd);
        *error = file + " is too large for a password file: " + std::to_string(static_cast<long long>(st.st_size)) +
                 " bytes, at most " + std::to_string(kMaxPasswordFile) + " are taken";
        return -1;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH))
        std::fprintf(stderr, "morrowkeep-service: warning: the password file %s can be read by others (chmod 600 %s)\n",
                     file.c_str(), file.c_str());
    size_t length = 0;
    for (;;) {
        ssize_t n = ::read(fd, bytes + length, kMaxPasswordFile + 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + file + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        if (n == 0) break;
        length += static_cast<size_t>(n);
        if (length > kMaxPasswordFile) {  // it grew while being read
            ::close(fd);
            *error = file + " is too large for a password file";
            return -1;
        }
    }
    ::close(fd);
    return static_cast<long>(length);
}

}  // namespace

bool read_password(const std::string& file, std::string* password, std::string* error, int* status) {
    char bytes[kMaxPasswordFile + 1];
    long got = file.empty() ? from_terminal(bytes, sizeof bytes, error) : from_file(file, bytes, error);
    if (got < 0) {
        wipe(bytes, sizeof bytes);
        *status = file.empty() ? service_exit::kExitUsage : service_exit::kExitRejected;
        return false;
    }
    size_t length = static_cast<size_t>(got);
    if (length > sizeof bytes) length = sizeof bytes + 1;  // typed past the buffer: too long anyway
    if (!file.empty()) {
        const void* end = std::memchr(bytes, '\n', length);
        if (end) length = static_cast<size_t>(static_cast<const char*>(end) - bytes);
    }
    if (length > 0 && length <= sizeof bytes && bytes[length - 1] == '\r') --length;
    bool has_nul = length <= sizeof bytes && std::memchr(bytes, '\0', length) != nullptr;
    bool ok = false;
    if (length == 0 || length > kMaxPassword) {
        *error = "the password must have 1 to 32 bytes";
    } else if (has_nul) {
        // The drive takes the password up to its first NUL byte: it would be set shorter than given.
        *error = "the password holds a NUL byte; refusing it";
    } else {
        password->assign(bytes, length);
        ok = true;
    }
    wipe(bytes, sizeof bytes);
    if (!ok) *status = file.empty() ? service_exit::kExitUsage : service_exit::kExitRejected;
    return ok;
}
