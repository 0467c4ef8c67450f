#include "inifile/file_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Beyond this many links in a row a name is taken for a loop, as the kernel does.
constexpr int kMaxLinkHops = 40;

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool take_over_owner_and_mode(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    // Set-id bits of someone else's file must not end up on a file that we own.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return fchmod(fd, mode) == 0;
}

// Makes the rename itself last; the data is in place already, so a failure here is not one.
void sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool find_file_target(const char* name, FileTarget* target) {
    std::string path = name;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            target->path = path;
            target->exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target->path = path;
            target->exists = true;
            target->st = st;
            return true;
        }
        char link[PATH_MAX];
        ssize_t n = readlink(path.c_str(), link, sizeof(link));
        if (n <= 0 || static_cast<size_t>(n) >= sizeof(link)) return false;
        std::string next(link, static_cast<size_t>(n));
        if (next[0] != '/') {
            size_t slash = path.rfind('/');
            if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        }
        path = next;
    }
    errno = ELOOP;
    return false;
}

bool replace_file(const FileTarget& target, const char* data, size_t length) {
    static unsigned serial = 0;
    const std::string folder = folder_of(target.path);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/.inifile-" + std::to_string(getpid()) + "-" + std::to_string(serial++) +
               ".tmp";
        // 0666 as fopen() would create it; the umask applies to a new file.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = !target.exists || take_over_owner_and_mode(fd, target.st);
    ok = ok && write_all(fd, data, length) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    sync_folder(folder);
    return true;
}
