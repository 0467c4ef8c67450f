/*
 * Whole-file read and write helpers that throw on failure, a folder snapshot that maps each
 * relative name to a text of its kind, mode and content, and a guard that changes the working
 * directory and restores it on destruction. Snapshots read regular files through read_file, so an
 * unreadable file throws. Two snapshots compare equal only when the names, modes, link targets and
 * bytes all match.
 */
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Only a failure to open throws; an empty file gives an empty string.
    if (!in) throw std::runtime_error("can't read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, so an error that only shows when the buffer is flushed is still caught.
    if (!out) throw std::runtime_error("can't write " + path);
}

bool path_exists(const std::string& path) {
    struct stat st;
    // lstat, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::map<std::string, std::string> folder_snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    // The folder itself is not an entry, and by default the iterator does not descend through
    // linked directories.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        // Lexically: fs::relative would follow the links.
        std::string name = e.path().lexically_relative(folder).string();
        fs::file_status st = e.symlink_status();
        char mode[8];
        // Permission bits in octal, for example "folder 0755".
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.permissions()));
        if (fs::is_symlink(st)) {
            entries[name] = "link " + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(st)) {
            // The whole contents are part of the entry, so a change to any single byte shows in
            // the comparison.
            entries[name] = std::string("file ") + mode + " " + read_file(e.path().string());
        } else if (fs::is_directory(st)) {
            entries[name] = std::string("folder ") + mode;
        } else {
            entries[name] = "other";
        }
    }
    return entries;
}

WorkingDirectory::WorkingDirectory(const std::string& path) {
    // getcwd with a null buffer allocates the string, which is released with free once it has been
    // copied.
    char* here = getcwd(nullptr, 0);
    if (!here) throw std::runtime_error("getcwd");
    previous_ = here;
    free(here);
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir " + path);
}

WorkingDirectory::~WorkingDirectory() {
    if (chdir(previous_.c_str()) != 0) std::abort();  // later tests would run in the wrong place
}
