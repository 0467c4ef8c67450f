// Ordinary files for tests of code that reads and writes them: whole-file helpers, a snapshot
// of a folder to prove that nothing changed, and a guard for the working directory.
#pragma once

#include <map>
#include <string>

// Whole contents of a file; throws when it can't be read.
std::string read_file(const std::string& path);
// Creates or truncates `path` with exactly `bytes`; throws on failure.
void write_file(const std::string& path, const std::string& bytes);
// True when the name exists, as a link or anything else.
bool path_exists(const std::string& path);

// Every entry below `folder` by relative name: its kind and permission bits, and the bytes of a
// regular file or the text of a symbolic link. Links are not followed and fifos are not opened.
std::map<std::string, std::string> folder_snapshot(const std::string& folder);

// Makes `path` the working directory for the guard's lifetime.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string previous_;
};
