// Files the user names, handed to library flows that read fixed names (FW.BIN, Setting.BIN) from
// the working directory: copied into a private temporary folder that is the working directory
// only for the call. The folder is made, checked, filled, entered, read and removed through its
// descriptor, so that nobody who may write its parent can swap it for a link or a folder of theirs.
#pragma once

#include <cstddef>
#include <string>

// The most a file the user names may hold: the largest image the library sends (65,536 sectors
// of 512 bytes); settings files are far smaller. Larger ones are refused before they are read.
constexpr size_t kMaxFileBytes = 32u << 20;

// Reads a regular file whole; a symbolic link, a fifo, a device or a file over `limit` bytes is
// refused (`error` says why).
bool read_regular_file(const std::string& path, std::string* bytes, std::string* error, size_t limit = kMaxFileBytes);

class StagingDir {
public:
    StagingDir() = default;
    ~StagingDir();
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;

    // Creates the folder (mode 0700) under $TMPDIR or /tmp. Until the object goes, a signal that
    // ends the process removes it first.
    bool create(std::string* error);
    // Copies the regular file `source` into the folder as `name` (mode 0600).
    bool put(const std::string& source, const std::string& name, std::string* error);
    // Reads the regular file `name` of the folder (one the library wrote).
    bool read(const std::string& name, std::string* bytes, std::string* error) const;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Makes the folder the working directory until leave() (or the object goes).
    bool enter(std::string* error);
    void leave();

private:
    std::string path_;
    int parent_ = -1;
    int dir_ = -1;
    int previous_ = -1;
};
