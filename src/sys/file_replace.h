// Writing a file whole: beside it and renamed into place where that keeps the file what it was,
// otherwise over the file itself; every file flushed to the disk before it counts as written.
// The one place that replaces files: the INI writer, Setting.tmp and the service's files.
#pragma once

#include <sys/stat.h>

#include <sys/types.h>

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
// what was on the disk when. An input: the library never assigns it.
extern int (*file_flush)(int fd);

// Gives the regular file open read-write as `fd` (locked by the caller, found at `path`, `old`
// its fstat) the new contents `data`. Through a new file beside it, flushed and renamed over
// it, where the new file can carry the old one's owner, group, permission bits and extended
// attributes (ACLs among them) and the old file has no other name; there a failure leaves the
// old file as it was. Otherwise (another owner, hard links, a folder we may not write, an
// attribute that can't be carried, a name that is a mount point) the file itself is rewritten
// and flushed.
bool rewrite_file(int fd, const std::string& path, const struct stat& old, const char* data, size_t length);

// Creates `path`, which must not exist, with `data`: written and flushed beside it, then linked
// into place. False with errno EEXIST when the name appeared meanwhile; nothing is left behind.
bool create_file(const std::string& path, const char* data, size_t length);

// Writes `data` to a new file beside `path` and renames it over whatever `path` names: a
// symbolic link there is replaced, never followed. On failure `path` is left as it was.
bool replace_by_rename(const std::string& path, const char* data, size_t length);

// Replaces `path` with `text` whole: a new file beside it (its name begins with a dot, so readers
// of the folder such as the node exporter skip it), written, flushed, renamed over `path`, the
// folder flushed. A regular file there keeps its owner, group and permission bits, cut to those
// in `mode` (a file of secrets never becomes readable by more than `mode` lets); a new file (or
// one in place of a symbolic link, which is replaced, never followed) gets `mode`. A device
// node, fifo or folder at `path` is refused. False with `error` set on a failure; `path` is then
// as it was and no new file is left behind.
bool replace_file_atomically(const std::string& path, const std::string& text, mode_t mode, std::string* error);

// The same in steps, for a file whose contents come at the end of a long job. begin() tries a new
// file beside `path` and removes it again (so a folder that won't take it, or a path that is a
// device node, fifo or folder, is found before the job starts, and a job killed meanwhile leaves
// nothing behind); stage() writes the new file whole and flushes it, with the owner, group and
// mode as above (a second stage() rewrites it); place() puts it in place. commit() is stage() and
// place(). Each is false with `error` set (and errno); a replacement not placed leaves nothing
// behind.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool begin(const std::string& path, mode_t mode, std::string* error);
    bool stage(const char* data, size_t length, std::string* error);
    bool place(std::string* error);
    bool commit(const char* data, size_t length, std::string* error) {
        return stage(data, length, error) && place(error);
    }

private:
    void abandon();
    bool make_temp(std::string* error);
    std::string path_, temp_;
    mode_t mode_ = 0600;
    bool begun_ = false;
    int fd_ = -1;
};
