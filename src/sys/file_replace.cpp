#include "sys/file_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "sys/retry_io.h"

int (*file_flush)(int fd) = fsync;

namespace {

// Beyond this many links in a row a name is taken for a loop, as the kernel does.
constexpr int kMaxLinkHops = 40;

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a rename or link itself last; the data is in place already, so a failure here is not one.
void sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    file_flush(fd);
    close(fd);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new, empty file beside `path`, named after it with a leading dot (readers of the folder skip
// it); -1 with errno set when the folder won't take one. The name comes from the clock, not from
// a counter of the process: two writers in one process need no shared state.
int create_temp_beside(const std::string& path, std::string* temp) {
    const std::string stem = folder_of(path) + "/." + name_of(path) + "." + std::to_string(getpid()) + "-";
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long tag = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + now.tv_nsec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = stem + std::to_string(tag + static_cast<unsigned>(attempt)) + ".tmp";
        // 0666 as fopen() would create it; the umask applies to a new file.
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes and flushes `data` into the new file `fd`, and closes it.
bool fill_and_close(int fd, const char* data, size_t length) {
    bool ok = write_all(fd, data, length) && file_flush(fd) == 0;
    return close(fd) == 0 && ok;
}

// The new file must be the old one's in all but contents (its permission bits cut to `allowed`):
// an owner or group we can't give it, or bits the kernel won't set for us (set-group-id of a
// group we are not in), rule it out.
bool carry_owner_and_mode(int fd, const struct stat& old, mode_t allowed = 07777) {
    struct stat now;
    const mode_t mode = old.st_mode & allowed & 07777;
    return fchown(fd, old.st_uid, old.st_gid) == 0 && fchmod(fd, mode) == 0 && fstat(fd, &now) == 0 &&
           now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == mode;
}

// The names of the extended attributes of `fd`, each ended by a zero byte; false when they
// can't be listed. A file system that keeps none lists none.
bool attribute_names(int fd, std::vector<char>* names) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? (names->clear(), true) : false;
        names->resize(static_cast<size_t>(size));
        if (size == 0) return true;
        size = flistxattr(fd, names->data(), names->size());
        if (size >= 0) {
            names->resize(static_cast<size_t>(size));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: one was added meanwhile
    }
    return false;
}

bool listed(const std::vector<char>& names, const char* name) {
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
        if (std::strcmp(names.data() + at, name) == 0) return true;
    return false;
}

// The new file `to` gets exactly the extended attributes of `from`, ACLs among them (an ACL the
// folder's default gave the new file goes): false when one can't be read, set or taken away, and
// the file is then better rewritten in place.
bool carry_extended_attributes(int from, int to) {
    std::vector<char> names, theirs;
    if (!attribute_names(from, &names)) return false;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0) return false;
        std::vector<char> value(static_cast<size_t>(size) + 1);
        size = fgetxattr(from, name, value.data(), value.size());
        if (size < 0 || fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0) return false;
    }
    if (!attribute_names(to, &theirs)) return false;
    for (size_t at = 0; at < theirs.size(); at += std::strlen(theirs.data() + at) + 1)
        if (!listed(names, theirs.data() + at) && fremovexattr(to, theirs.data() + at) != 0) return false;
    return true;
}

enum class Replaced { kYes, kFailed, kCannotCarry };

Replaced replace_through_temp(int old_fd, const std::string& path, const struct stat& old, const char* data,
                              size_t length) {
    std::string temp;
    int fd = create_temp_beside(path, &temp);
    if (fd < 0) {
        // A folder we may not write: the file itself may still be.
        return errno == EACCES || errno == EPERM || errno == EROFS ? Replaced::kCannotCarry : Replaced::kFailed;
    }
    if (!carry_owner_and_mode(fd, old) || !carry_extended_attributes(old_fd, fd)) {
        close(fd);
        unlink(temp.c_str());
        return Replaced::kCannotCarry;
    }
    if (!fill_and_close(fd, data, length)) {
        unlink(temp.c_str());
        return Replaced::kFailed;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        // EBUSY: the name is a mount point (a file bind-mounted into a container), which no
        // rename may replace; the file itself can still be written.
        const bool busy = errno == EBUSY;
        unlink(temp.c_str());
        return busy ? Replaced::kCannotCarry : Replaced::kFailed;
    }
    sync_folder(folder_of(path));
    return Replaced::kYes;
}

// Writes over the old bytes first and cuts the rest afterwards: a failure part-way (no room to
// grow) leaves at least as much of the new text as the old file held, never an empty file.
bool rewrite_in_place(int fd, const char* data, size_t length) {
    return pwrite_all(fd, data, length, 0) && ftruncate(fd, static_cast<off_t>(length)) == 0 && file_flush(fd) == 0;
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

bool rewrite_file(int fd, const std::string& path, const struct stat& old, const char* data, size_t length) {
    // A rename would take the other names' file away from this one.
    if (old.st_nlink == 1) {
        Replaced r = replace_through_temp(fd, path, old, data, length);
        if (r != Replaced::kCannotCarry) return r == Replaced::kYes;
    }
    return rewrite_in_place(fd, data, length);
}

bool create_file(const std::string& path, const char* data, size_t length) {
    std::string temp;
    int fd = create_temp_beside(path, &temp);
    if (fd < 0) return false;
    if (!fill_and_close(fd, data, length)) {
        unlink(temp.c_str());
        return false;
    }
    // Unlike rename, link never replaces a file that another writer created meanwhile.
    int linked = link(temp.c_str(), path.c_str());
    if (linked != 0 && (errno == EPERM || errno == EOPNOTSUPP))  // a file system without hard links
        linked = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    const int saved = errno;
    unlink(temp.c_str());
    if (linked != 0) {
        errno = saved;
        return false;
    }
    sync_folder(folder_of(path));
    return true;
}

bool replace_by_rename(const std::string& path, const char* data, size_t length) {
    std::string temp;
    int fd = create_temp_beside(path, &temp);
    if (fd < 0) return false;
    if (!fill_and_close(fd, data, length) || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    sync_folder(folder_of(path));
    return true;
}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
    if (fd_ < 0) return;
    close(fd_);
    unlink(temp_.c_str());
    fd_ = -1;
}

// The new file beside path_, owned and moded as the old one (cut to mode_) or as mode_.
bool FileReplacement::make_temp(std::string* error) {
    abandon();
    // The rename would put a regular file in place of a device node, a fifo or a folder.
    struct stat old;
    const bool exists = lstat(path_.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
        *error = "cannot write " + path_ + ": it is not a regular file";
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    int fd = create_temp_beside(path_, &temp_);
    if (fd < 0) {
        const int saved = errno;
        *error = "cannot create a temporary file in " + folder_of(path_) + ": " + std::strerror(saved);
        errno = saved;
        return false;
    }
    fd_ = fd;
    bool ok;
    if (exists && S_ISREG(old.st_mode)) {
        errno = 0;
        ok = carry_owner_and_mode(fd, old, mode_);
        // The kernel leaves errno alone when it took the calls but the result differs.
        if (!ok && errno == 0) errno = EPERM;
    } else {
        ok = fchmod(fd, mode_) == 0;
    }
    if (!ok) {
        const int saved = errno;
        abandon();
        *error = "cannot write " + path_ + ": " + std::strerror(saved);
        errno = saved;
    }
    return ok;
}

bool FileReplacement::begin(const std::string& path, mode_t mode, std::string* error) {
    path_ = path;
    mode_ = mode;
    begun_ = make_temp(error);
    // Made again by stage(): a job killed before then leaves no file behind.
    abandon();
    return begun_;
}

bool FileReplacement::stage(const char* data, size_t length, std::string* error) {
    if (!begun_) {
        *error = "cannot write " + path_ + ": " + std::strerror(EBADF);
        errno = EBADF;
        return false;
    }
    if (!make_temp(error)) return false;
    bool ok = write_all(fd_, data, length) && file_flush(fd_) == 0;
    if (!ok) {
        const int err = errno ? errno : EIO;
        abandon();
        *error = "cannot write " + path_ + ": " + std::strerror(err);
        errno = err;
    }
    return ok;
}

bool FileReplacement::place(std::string* error) {
    if (fd_ < 0) {
        *error = "cannot write " + path_ + ": " + std::strerror(EBADF);
        errno = EBADF;
        return false;
    }
    bool ok = close(fd_) == 0;
    int err = errno;
    fd_ = -1;
    if (ok && rename(temp_.c_str(), path_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp_.c_str());
        *error = "cannot write " + path_ + ": " + std::strerror(err);
        errno = err;
        return false;
    }
    begun_ = false;
    sync_folder(folder_of(path_));
    return true;
}

bool replace_file_atomically(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
    FileReplacement replacement;
    return replacement.begin(path, mode, error) && replacement.commit(text.data(), text.size(), error);
}
