/*
 * Makes the odd files that the image tests put where the firmware library expects an image, and
 * keeps a reader stuck opening a FIFO from hanging a test. make_file picks one system call per
 * kind, or the shared write_file helper for the two regular kinds, and kind_name gives the phrase
 * that failure messages use. FifoRescuer starts its thread in the constructor. The thread polls
 * every 20 ms, lets a reader wait for one second, then tries a non-blocking write open for at most
 * ten seconds in all. stop(), the destructor and rescued() all join the thread before anything
 * reads its result.
 */
#include "firmware_file_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/files.h"

namespace fwtest {

const char* kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::Directory: return "a directory";
        case FileKind::Fifo: return "a FIFO";
        case FileKind::DevZeroLink: return "a link to /dev/zero";
        case FileKind::Empty: return "an empty file";
        case FileKind::Normal: return "a normal file";
    }
    // Reached only for a value outside the enum.
    return "?";
}

void make_file(const std::string& path, FileKind kind, const std::string& bytes) {
    // Only the three system calls set made; the Empty and Normal cases leave it true.
    bool made = true;
    switch (kind) {
        case FileKind::Directory: made = mkdir(path.c_str(), 0755) == 0; break;
        case FileKind::Fifo: made = mkfifo(path.c_str(), 0644) == 0; break;
        case FileKind::DevZeroLink: made = symlink("/dev/zero", path.c_str()) == 0; break;
        case FileKind::Empty: write_file(path, ""); break;
        case FileKind::Normal: write_file(path, bytes); break;
    }
    if (!made) throw std::runtime_error("can't make " + path);
}

FifoRescuer::FifoRescuer(const std::string& path) : path_(path) {
    thread_ = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        while (!stop_ && Clock::now() - start < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // No open is tried in the first second, so a flow that blocks only briefly still
            // counts as blocked once it has waited that long.
            if (Clock::now() - start < std::chrono::seconds(1)) continue;
            // Succeeds only while a reader has the FIFO open, or waits in open() for a writer.
            int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking write open of a FIFO with no reader fails, so the loop keeps retrying
            // every 20 ms until a reader appears or the time runs out.
            if (fd >= 0) {
                rescued_ = true;
                close(fd);
                return;
            }
        }
    });
}

void FifoRescuer::stop() {
    // The flag is set before the join, so the loop ends at its next check, within about 20 ms.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

FifoRescuer::~FifoRescuer() { stop(); }

bool FifoRescuer::rescued() {
    // Joining first makes the answer final; after this no open can still happen.
    stop();
    return rescued_;
}

}  // namespace fwtest
