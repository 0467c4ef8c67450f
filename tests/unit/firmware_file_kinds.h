// Things other than a plain file that can sit where the firmware library expects an image: the
// rows of the tests that every such file is refused before anything is sent.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace fwtest {

enum class FileKind { Directory, Fifo, DevZeroLink, Empty, Normal };

const char* kind_name(FileKind kind);

// Makes `path` a file of `kind`; a Normal file gets `bytes`.
void make_file(const std::string& path, FileKind kind, const std::string& bytes);

// Opens a FIFO for writing once a reader has waited in open() for a second, so that a reader
// blocking on it ends the test instead of hanging it. rescued() says whether it had to.
class FifoRescuer {
public:
    explicit FifoRescuer(const std::string& path);
    ~FifoRescuer();
    FifoRescuer(const FifoRescuer&) = delete;
    FifoRescuer& operator=(const FifoRescuer&) = delete;
    bool rescued();  // stops the rescuer first

private:
    void stop();
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

}  // namespace fwtest
