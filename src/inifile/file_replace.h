// Replacing a file whole, so that a failure at any point leaves the old one as it was.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

// The file a name stands for once symbolic links are followed.
struct FileTarget {
    std::string path;   // never a symbolic link
    bool exists = false;
    struct stat st {};  // of `path`, when it exists
};

// Follows `name` through symbolic links (relative ones against the link's own folder); a link
// to a missing file yields that file, absent. False on a loop or when a link can't be read.
bool find_file_target(const char* name, FileTarget* target);

// Writes `length` bytes to a new file beside the target, flushes it to the disk and renames it
// over the target, with the old file's owner and permission bits. On failure the new file is
// removed and the target left as it was.
bool replace_file(const FileTarget& target, const char* data, size_t length);
