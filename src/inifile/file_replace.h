// Writing a file whole: beside it and renamed into place where that keeps the file what it was,
// otherwise over the file itself; every file flushed to the disk before it counts as written.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

// The file a name stands for once symbolic links are followed.
struct FileTarget {
    std::string path;  // never a symbolic link
    bool exists = false;
    struct stat st {};  // of `path`, when it exists
};

// Follows `name` through symbolic links (relative ones against the link's own folder); a link
// to a missing file yields that file, absent. False on a loop or when a link can't be read.
bool find_file_target(const char* name, FileTarget* target);

// Every flush of a written file goes through this (fsync by default), so that tests can see
// what was on the disk when.
extern int (*file_flush)(int fd);

// Gives the regular file open read-write as `fd` (locked by the caller, found at `path`, `old`
// its fstat) the new contents `data`. Through a new file beside it, flushed and renamed over
// it, where the new file can carry the old one's owner, group and permission bits and the old
// file has no other name; there a failure leaves the old file as it was. Otherwise (another
// owner, hard links, a folder we may not write) the file itself is rewritten and flushed.
bool rewrite_file(int fd, const std::string& path, const struct stat& old, const char* data, size_t length);

// Creates `path`, which must not exist, with `data`: written and flushed beside it, then linked
// into place. False with errno EEXIST when the name appeared meanwhile; nothing is left behind.
bool create_file(const std::string& path, const char* data, size_t length);

// Writes `data` to a new file beside `path` and renames it over whatever `path` names: a
// symbolic link there is replaced, never followed. On failure `path` is left as it was.
bool replace_by_rename(const std::string& path, const char* data, size_t length);
