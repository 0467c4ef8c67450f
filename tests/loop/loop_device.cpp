/*
 * Attaches a file to a free loop device by running losetup through run_program, then proves that
 * the device is backed by that file before handing out its descriptor, and detaches it in the
 * destructor. The constructor trims losetup's output to a path, accepts only /dev/loopN, and lets
 * check open the device and compare it with the file three ways. Failures are reported through
 * error_ rather than exceptions. A failed check closes the descriptor, so ready() is false, but
 * path_ is kept so that the destructor still detaches the device.
 */
#include "loop/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Passed to posix_spawnp so that losetup gets this process's environment.
extern char** environ;

namespace {

// The major number Linux gives loop block devices; check rejects a device with any other major
// number.
const unsigned kLoopMajor = 7;

// Accepts "/dev/loop" followed by one or more digits and nothing else, so "/dev/loop",
// "/dev/loop-control" and "/dev/loop0p1" are all refused.
bool loop_path(const std::string& p) {
    const std::string prefix = "/dev/loop";
    if (p.size() <= prefix.size() || p.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < p.size(); ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

}  // namespace

// Only standard output is redirected, into a pipe; standard input and standard error are
// inherited. Returns -1 when the pipe or the spawn fails.
int run_program(const char* const argv[], std::string* out) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return -1;
    }
    char buf[256];
    ssize_t n;
    // Output is drained even when `out` is null so the child never blocks on a full pipe; EINTR
    // retries and any other error stops reading.
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && out) out->append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports 128 plus its number, for example 143 for SIGTERM (15).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

LoopDevice::LoopDevice(const std::string& file, bool read_only) {
    std::string out;
    // The fifth slot is either the list's end or "--read-only", and the sixth nullptr then ends
    // the list.
    const char* argv[] = {"losetup", "--find", "--show", file.c_str(), nullptr, nullptr};
    if (read_only) argv[4] = "--read-only";
    int status = run_program(argv, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (status != 0 || !loop_path(out)) {
        error_ = "losetup --find --show could not attach " + file + " (status " + std::to_string(status) + ")";
        // Even on failure, a device path that losetup printed is kept so the destructor detaches
        // it.
        if (loop_path(out)) path_ = out;
        return;
    }
    path_ = out;
    // check can fail after opening the device, which leaves fd_ open, so it is closed here to keep
    // ready() false.
    if (!check(file) && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Every check is made on the descriptor that is handed out, so the device checked is the
// device written.
bool LoopDevice::check(const std::string& file) {
    // The backing file's inode and device number are the identity compared against what the kernel
    // reports below.
    struct stat backing;
    if (::stat(file.c_str(), &backing) != 0) {
        error_ = "cannot stat " + file;
        return false;
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot open " + path_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat dev;
    // Rejects anything that is not a block device with the loop major number, such as a regular
    // file at that path.
    if (::fstat(fd_, &dev) != 0 || !S_ISBLK(dev.st_mode) || major(dev.st_rdev) != kLoopMajor) {
        error_ = path_ + " is not a loop block device";
        return false;
    }
    struct loop_info64 info;
    std::memset(&info, 0, sizeof info);
    // The kernel's record of the backing file must name the same inode on the same device as the
    // file that was passed in.
    if (::ioctl(fd_, LOOP_GET_STATUS64, &info) != 0 || info.lo_inode != backing.st_ino ||
        info.lo_device != backing.st_dev) {
        error_ = path_ + " is not backed by " + file;
        return false;
    }
    char real[PATH_MAX];
    // For example "loop3" from "/dev/loop3", which names the sysfs folder.
    std::string name = path_.substr(path_.rfind('/') + 1);
    std::ifstream sys("/sys/block/" + name + "/loop/backing_file");
    std::string shown;
    std::getline(sys, shown);
    // An unreadable sysfs entry leaves `shown` empty, and a file that realpath cannot resolve also
    // fails the check.
    if (!::realpath(file.c_str(), real) || shown != real) {
        error_ = path_ + " shows the backing file " + shown + ", not " + file;
        return false;
    }
    return true;
}

// Closes this object's own descriptor before detaching; losetup's exit status is ignored.
LoopDevice::~LoopDevice() {
    if (fd_ >= 0) ::close(fd_);
    if (path_.empty()) return;
    const char* argv[] = {"losetup", "--detach", path_.c_str(), nullptr};
    run_program(argv, nullptr);
}
