// Files the user names, handed to library flows that read fixed names (FW.BIN, Setting.BIN) from
// the working directory: copied into a private temporary folder that is the working directory
// only for the call.
#pragma once

#include <string>

// Reads a regular file whole; a symbolic link, a fifo or a device is refused (`error` says why).
bool read_regular_file(const std::string& path, std::string* bytes, std::string* error);

class StagingDir {
public:
    StagingDir() = default;
    ~StagingDir();
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;

    // Creates the folder (mode 0700).
    bool create(std::string* error);
    // Copies the regular file `source` into the folder as `name` (mode 0600).
    bool put(const std::string& source, const std::string& name, std::string* error);
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Makes the folder the working directory until leave() (or the object goes).
    bool enter(std::string* error);
    void leave();

private:
    std::string path_;
    int previous_ = -1;
};
