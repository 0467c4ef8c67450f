// The configuration file (/etc/morrowkeep/service.conf, or --config FILE): the library's
// caller-filled settings, in the INI form of the project's INI library ([section], key=value,
// ';' and '#' comments). It may hold the unlock signature, so a file that is not owned by root or the
// caller, or that others may write, is refused; one that others may read is warned about. Keys
// match exactly, blanks around them and their values do not count; a key given twice, or a value
// holding a control byte, is refused with its line.
#pragma once

#include <map>
#include <string>

#include "service/output.h"

// A file the service trusts (its configuration, a drive table), read whole after the checks that
// make it trustworthy: a regular file (a fifo or device would hang or feed the run), owned by root
// or the caller, not writable by group or others, at most `max_bytes` long.
struct CheckedFile {
    std::string text;
    bool readable_by_others = false;
    int open_errno = 0;  // the file could not be opened: why (ENOENT: there is none)
};
// False with `error` ("WHAT PATH ...", `limit` saying what the reader takes) when the file is refused
// or cannot be read.
bool read_checked_file(const std::string& what, const std::string& path, long max_bytes, const std::string& limit,
                       CheckedFile* file, std::string* error);

class Config {
public:
    // Checks the file's owner and permissions and reads it. False (the error already reported)
    // when the run must stop with service_exit::kExitConfig. A missing default file is an empty configuration.
    bool load(const std::string& path, bool given, Output& out);

    // The value of [section] key; false when the key is missing.
    bool get(const char* section, const char* key, std::string* value) const;
    // A needed key: when it is missing, reports "SECTION.KEY missing in FILE" and returns false.
    bool need(const char* section, const char* key, std::string* value, Output& out) const;
    // An optional whole number in [min, max]; stays as it is when missing. False (reported) when it
    // is not a number or out of range.
    bool get_number(const char* section, const char* key, long min, long max, int* value, Output& out) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::map<std::string, std::map<std::string, std::string>> values_;
};

// Parses exactly `digits` hex digits into bytes / a number; false when it is not that.
bool parse_hex_bytes(const std::string& text, unsigned char* out, size_t count);
bool parse_hex_word(const std::string& text, unsigned int* out);
