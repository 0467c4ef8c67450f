/*
 * Creates a private folder with mode 0700 under $TMPDIR or /tmp, copies user files into it, lets a
 * library call run with it as the working directory, reads the library's output back, and removes
 * the folder. After creation, everything goes through the parent's and the folder's descriptors.
 * The file-scope globals mirror those descriptors and the folder name, so the ending-signal
 * handler installed by create can remove the folder. The destructor clears the globals and
 * restores the previous handlers. The calls are expected in this order: create, put, enter, the
 * library call, leave, read; then destruction. read_regular_file and read_open_file apply the same
 * regular-file and size rules to both the user's files and the library's output.
 */
#include "service/staging.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "service/interrupt.h"
#include "service/write_all.h"

namespace {

// The folder of the one StagingDir alive, for the signal handler.
volatile int g_parent = -1;
volatile int g_dir = -1;
// The generated names are 31 characters (the 19-character prefix and 12 letters), so they fit with
// room to spare.
char g_name[64];
SavedEndingHandlers g_staging_saved;

// Removes every entry of the folder and the folder, by descriptor; async-signal-safe (raw
// getdents64, unlinkat), so the signal handler can use it.
void remove_folder(int parent, int dir, const char* name) {
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        // Each pass rewinds and reads the listing again, because unlinking while reading can skip
        // entries. The loop stops at the first pass that removes nothing, or after four passes. A
        // subfolder goes only once it is empty, since AT_REMOVEDIR fails on a folder with content.
        for (int pass = 0; pass < 4; ++pass) {
            bool removed = false;
            ::lseek(dir, 0, SEEK_SET);
            for (;;) {
                long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
                if (n <= 0) break;
                for (long at = 0; at < n;) {
                    // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
                    unsigned short length;
                    // The record length is at byte 16 and the type at byte 18; memcpy reads the
                    // length without assuming alignment.
                    std::memcpy(&length, buffer + at + 16, sizeof length);
                    unsigned char type = static_cast<unsigned char>(buffer[at + 18]);
                    const char* entry = buffer + at + 19;
                    // The offset advances before the "." and ".." skip, so skipping them cannot
                    // stall the loop.
                    at += length;
                    if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
                    if (::unlinkat(dir, entry, type == DT_DIR ? AT_REMOVEDIR : 0) == 0) removed = true;
                }
            }
            if (!removed) break;
        }
    }
    // An empty name means no folder is recorded, as after the destructor clears g_name.
    if (parent >= 0 && name[0]) ::unlinkat(parent, name, AT_REMOVEDIR);
}

void on_ending_signal(int signal) {
    // errno is saved and restored because the unlink and getdents calls may change it in the
    // interrupted code.
    int saved = errno;
    remove_folder(g_parent, g_dir, g_name);
    errno = saved;
    end_as_signal(signal);
}

// A name no other process can predict: morrowkeep-service.XXXXXXXXXXXX.
std::string random_name() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[12] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's randomness the name is still unique here; mkdirat refuses a taken one.
        unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                             static_cast<unsigned long>(::time(nullptr));
        // Each byte takes the low bits of the seed after a further shift of 3.
        for (unsigned char& c : random) c = static_cast<unsigned char>(seed >>= 3);
    }
    std::string name = "morrowkeep-service.";
    // Each of the 12 random bytes picks one of the 62 letters and digits by remainder.
    for (unsigned char c : random) name += letters[c % (sizeof letters - 1)];
    return name;
}

// Reads the regular file open on `fd` (closed here).
bool read_open_file(int fd, const std::string& path, size_t limit, std::string* bytes, std::string* error) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = path + " is not a regular file";
        return false;
    }
    // The size is checked before anything is read. The default limit is 32 << 20 = 33,554,432
    // bytes.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        *error = path + " is too large: " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, at most " +
                 std::to_string(limit) + " are taken";
        return false;
    }
    bytes->clear();
    bytes->reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // The limit is checked again per chunk, so a file that grows after fstat is cut off at the
        // same limit.
        if (bytes->size() + static_cast<size_t>(n) > limit) {  // it grew while being read
            ::close(fd);
            *error = path + " is too large: at most " + std::to_string(limit) + " bytes are taken";
            return false;
        }
        bytes->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string open_failure(const std::string& path) {
    // With O_NOFOLLOW, opening a symbolic link fails with ELOOP, which is reported in words here.
    return "cannot open " + path + ": " + (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
}

}  // namespace

bool read_regular_file(const std::string& path, std::string* bytes, std::string* error, size_t limit) {
    // O_NONBLOCK: opening a fifo must not hang before fstat tells what it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = open_failure(path);
        return false;
    }
    return read_open_file(fd, path, limit, bytes, error);
}

// leave runs first, so the process is out of the folder before it goes. If create never succeeded,
// dir_ is -1 and nothing else runs. The globals are reset before the previous handlers come back.
StagingDir::~StagingDir() {
    leave();
    if (dir_ < 0) return;
    remove_folder(parent_, dir_, g_name);
    g_dir = g_parent = -1;
    restore_ending_handlers(g_staging_saved);
    ::close(dir_);
    ::close(parent_);
    g_name[0] = '\0';
}

bool StagingDir::create(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string base = tmp && *tmp ? tmp : "/tmp";
    parent_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_ < 0) {
        *error = "cannot open the temporary folder " + base + ": " + std::strerror(errno);
        return false;
    }
    std::string name;
    // Up to 100 names are tried. EEXIST means the name is taken, so another is drawn; any other
    // error ends the loop, and errno then explains the failure.
    for (int attempt = 0; attempt < 100 && dir_ < 0; ++attempt) {
        name = random_name();
        if (::mkdirat(parent_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        dir_ = ::openat(parent_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir_ < 0) break;
    }
    if (dir_ < 0) {
        *error = "cannot create a private temporary folder in " + base + ": " + std::strerror(errno);
        ::close(parent_);
        parent_ = -1;
        return false;
    }
    path_ = base + "/" + name;
    // What was opened must be a folder of this user that nobody else may enter: another user who
    // may write the parent could have put their own in its place.
    struct stat st;
    // Checked on the opened descriptor, so the test and every later use see the same folder.
    if (::fstat(dir_, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        *error = "the private temporary folder " + path_ + " was replaced by someone else; stopping";
        ::close(dir_);
        ::close(parent_);
        // On this failure the folder is left in place, and no handler has been installed yet.
        dir_ = parent_ = -1;
        return false;
    }
    std::strncpy(g_name, name.c_str(), sizeof g_name - 1);
    g_name[sizeof g_name - 1] = '\0';
    // The globals are set before the handler is installed, so the handler always finds the
    // folder's descriptors and name.
    g_parent = parent_;
    g_dir = dir_;
    install_ending_handler(on_ending_signal, &g_staging_saved);
    return true;
}

bool StagingDir::put(const std::string& source, const std::string& name, std::string* error) {
    std::string bytes;
    if (!read_regular_file(source, &bytes, error)) return false;
    // O_EXCL makes a second put under an existing name fail instead of overwriting the file.
    int fd = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + file(name) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = write_all(fd, bytes);
    // A failing close counts as a failed write, since buffered errors can surface there.
    if (::close(fd) != 0) ok = false;
    if (!ok) *error = "cannot write " + file(name);
    return ok;
}

bool StagingDir::read(const std::string& name, std::string* bytes, std::string* error) const {
    int fd = ::openat(dir_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = open_failure(file(name));
        return false;
    }
    // Output the library wrote gets the same regular-file and size rules as input the user named.
    return read_open_file(fd, file(name), kMaxFileBytes, bytes, error);
}

bool StagingDir::enter(std::string* error) {
    // The current folder is held by descriptor, so leave can return to it even if its path
    // changes.
    previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0 || ::fchdir(dir_) != 0) {
        *error = "cannot enter " + path_ + ": " + std::strerror(errno);
        // leave closes previous_ if it was opened; it does nothing when previous_ is -1.
        leave();
        return false;
    }
    return true;
}

void StagingDir::leave() {
    // Safe to call repeatedly: after the first call previous_ is -1, and the destructor relies on
    // that.
    if (previous_ < 0) return;
    if (::fchdir(previous_) != 0) {
        // The folder we came from went away; the temporary folder is removed by descriptor anyway.
    }
    ::close(previous_);
    previous_ = -1;
}
