// A loop device over a file that this process attached itself with `losetup --find --show`,
// checked to be backed by that very file before anyone writes to it, detached when the object
// goes. The loop-device test and the erase benchmark write to nothing else.
#pragma once

#include <string>

class LoopDevice {
public:
    // `read_only`: attached read-only (losetup --read-only), as a write-protected disk.
    explicit LoopDevice(const std::string& file, bool read_only = false);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // True when the device is attached and proved to be backed by the file.
    bool ready() const { return fd_ >= 0; }
    // True when losetup attached a device, whether or not the checks passed.
    bool attached() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // Open read-write; the checks were made on this descriptor.
    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

private:
    bool check(const std::string& file);

    std::string path_;
    int fd_ = -1;
    std::string error_;
};

// Runs a program without a shell; returns its exit status, its standard output in `out`.
int run_program(const char* const argv[], std::string* out);
