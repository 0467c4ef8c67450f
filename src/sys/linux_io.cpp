// Real device I/O: one line per call; and reading /dev, /sys and /proc.
#include <morrowkeep/sys/sys.h>

#include "sys/retry_io.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int sys_open(const char* path, int flags) { return ::open(path, flags); }
int sys_close(int fd) { return ::close(fd); }
int sys_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
off_t sys_lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
ssize_t sys_write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
ssize_t sys_pwrite(int fd, const void* buf, size_t count, off_t offset) { return ::pwrite(fd, buf, count, offset); }
ssize_t sys_pread(int fd, void* buf, size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_fcntl(int fd, int cmd, long arg) { return ::fcntl(fd, cmd, arg); }

int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }

// realpath with a null buffer allocates the result with malloc, so it is copied into the string
// and then released with free.
bool sys_realpath(const char* path, std::string* resolved) {
    char* p = ::realpath(path, nullptr);
    if (!p) return false;
    *resolved = p;
    std::free(p);
    return true;
}

// Reads until end of file, an error, or at least 1 MiB gathered; the last read can push the text
// up to 4096 bytes past that bound.
bool sys_read_file(const char* path, std::string* text) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char buf[4096];
    ssize_t n;
    // Files under /proc and /sys are small; a bound keeps a wrong path from reading a disk.
    while (text->size() < (1u << 20) && (n = read_retrying(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            // close may overwrite errno, so the read's error is saved and put back for the caller;
            // the text may then hold a partial read.
            int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        text->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Names come in readdir order, unsorted; the vector is cleared only after the folder opens, so a
// failed open leaves it as it was.
bool sys_list_dir(const char* path, std::vector<std::string>* names) {
    DIR* dir = ::opendir(path);
    if (!dir) return false;
    names->clear();
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(dir);
    return true;
}
