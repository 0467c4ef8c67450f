// A scratch folder for a fuzz target that needs files: made once under $TMPDIR (or /tmp) as
// morrowkeep-fuzz-NAME-XXXXXX and removed with its contents when the process exits.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_scratch {

inline std::string& folder() {
    static std::string path;
    return path;
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

inline void remove_folder() {
    if (!folder().empty()) nftw(folder().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The folder's path; the process stops when it can't be made.
inline const std::string& make(const char* name) {
    if (folder().empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morrowkeep-fuzz-" + name + "-XXXXXX";
        if (!mkdtemp(&pattern[0])) std::abort();
        folder() = pattern;
        std::atexit(remove_folder);
    }
    return folder();
}

// Makes the folder the working directory for the guard's lifetime only, so that paths the
// fuzzer was given relative to where it started (its corpus) keep working.
class Inside {
public:
    explicit Inside(const std::string& path) : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (previous_ < 0 || chdir(path.c_str()) != 0) std::abort();
    }
    ~Inside() {
        if (fchdir(previous_) != 0) std::abort();
        close(previous_);
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    int previous_;
};

}  // namespace fuzz_scratch
