/*
 * Writes a whole buffer to a descriptor, and replaces a file by writing a hidden temporary file
 * beside it and renaming that over the path. Readers of the path then see either the old content
 * or the new, never part of it.
 */
#include "service/write_all.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A write interrupted by a signal is retried. A zero return ends with false rather than looping on
// a descriptor that takes nothing.
bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool replace_file_atomically(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
    size_t slash = path.rfind('/');
    // For example, "a/b.prom" gives folder "a", name "b.prom" and temp "a/.b.prom.XXXXXX"; "x"
    // gives folder "."; "/x" gives folder "/".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A leading dot: readers of a folder (the node exporter reads *.prom) skip the half-written file.
    std::string temp = folder + "/." + name + ".XXXXXX";
    // The rename would put a regular file in place of a device node or a fifo.
    struct stat st;
    // A symbolic link is allowed: rename replaces the link itself, not the file it points to.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        *error = "cannot write " + path + ": it is not a regular file";
        return false;
    }
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        *error = "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // fsync runs before the rename, so the data is on disk before the name points to it.
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    // errno is captured right after the first failing step, before close can change it.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        *error = "cannot write " + path + ": " + std::strerror(err);
        return false;
    }
    // Syncing the folder makes the rename itself durable. A failure here is ignored, and the
    // result stays true.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
