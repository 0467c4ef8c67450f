// The configuration file (/etc/morrowkeep/service.conf, or --config FILE): the library's
// caller-filled settings, read with the project's INI library. A file that others may write is
// refused; one that others may read is warned about, as it may hold the unlock signature.
#pragma once

#include <string>

#include "service/output.h"

class Config {
public:
    // Checks the file's permissions. False (the error already reported) when the run must stop
    // with kExitConfig. A missing default file is an empty configuration.
    bool load(const std::string& path, bool given, Output& out);

    // The value of [section] key; false when the key is missing.
    bool get(const char* section, const char* key, std::string* value) const;
    // A needed key: when it is missing, reports "SECTION.KEY missing in FILE" and returns false.
    bool need(const char* section, const char* key, std::string* value, Output& out) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool exists_ = false;
};

// Parses exactly `digits` hex digits into bytes / a number; false when it is not that.
bool parse_hex_bytes(const std::string& text, unsigned char* out, size_t count);
bool parse_hex_word(const std::string& text, unsigned int* out);
