#include "service/staging.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/write_all.h"

bool read_regular_file(const std::string& path, std::string* bytes, std::string* error) {
    // O_NONBLOCK: opening a fifo must not hang before fstat tells what it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = path + " is not a regular file";
        return false;
    }
    bytes->clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

StagingDir::~StagingDir() {
    leave();
    if (path_.empty()) return;
    if (DIR* dir = ::opendir(path_.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") ::unlink(file(name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(path_.c_str());
}

bool StagingDir::create(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morrowkeep-service.XXXXXX";
    if (!::mkdtemp(&pattern[0])) {
        *error = "cannot create a private temporary folder: " + std::string(std::strerror(errno));
        return false;
    }
    path_ = pattern;
    ::chmod(path_.c_str(), 0700);
    return true;
}

bool StagingDir::put(const std::string& source, const std::string& name, std::string* error) {
    std::string bytes;
    if (!read_regular_file(source, &bytes, error)) return false;
    int fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + file(name) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = write_all(fd, bytes);
    if (::close(fd) != 0) ok = false;
    if (!ok) *error = "cannot write " + file(name);
    return ok;
}

bool StagingDir::enter(std::string* error) {
    previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0 || ::chdir(path_.c_str()) != 0) {
        *error = "cannot enter " + path_ + ": " + std::strerror(errno);
        leave();
        return false;
    }
    return true;
}

void StagingDir::leave() {
    if (previous_ < 0) return;
    if (::fchdir(previous_) != 0) {
        // The folder we came from went away; the temporary folder is removed by path anyway.
    }
    ::close(previous_);
    previous_ = -1;
}
