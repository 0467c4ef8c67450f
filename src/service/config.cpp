/*
 * Reads the service's settings file after checking it, and answers lookups from the parsed values.
 * read_checked_file opens a path without blocking, refuses anything that is not a regular file,
 * not owned by root or the caller, writable by group or others, or over the byte cap, and returns
 * the whole text. Config::load runs it, refuses a text holding 0xFF, splits the rest into sections
 * and key=value pairs in values_, and refuses a repeated key or a control byte. get, need and
 * get_number read only what the last load stored.
 */
#include "service/config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <morrowkeep/inifile/inifile.h>
#include "sys/retry_io.h"

namespace {

// The settings reader's buffer holds a text of at most this many bytes.
const long kMaxConfigBytes = MAX_FILE_SIZE - 1;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strips spaces, tabs and carriage returns from both ends, so CRLF files parse like LF ones, and a
// text of blanks only gives "". For "  a b\r", a is 2 and b is 4, giving "a b".
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The keys the service reads; any other is reported, as it would otherwise be silently ignored.
const char* const kKnownKeys[] = {
    "vendor/unlock-key",
    "firmware/new-firmware",
    "firmware/serial",
    "firmware/boot-request-word-1",
    "firmware/boot-request-word-2",
    "firmware/model-name",
    "firmware/force-mode",
    "firmware/fcwdd",
    "firmware/dsrat",
    "firmware/dd2he",
    "firmware/dslp",
    "firmware/fufp",
    "firmware/ddbcgr",
    "firmware/crcppa",
    "firmware/ave",
    "firmware/work-mode",
    "firmware/id-table-file",
};

// Compares "section/key" with each listed name; a key given before any [section] header becomes
// "/key" and matches none.
bool known(const std::string& section, const std::string& key) {
    for (const char* k : kKnownKeys)
        if (section + "/" + key == k) return true;
    return false;
}

}  // namespace

// *file is reset first, so open_errno is nonzero only when the open itself failed, which lets load
// tell a missing file from a refused one. Each refusal closes the descriptor before returning.
bool read_checked_file(const std::string& what, const std::string& path, long max_bytes, const std::string& limit,
                       CheckedFile* file, std::string* error) {
    *file = CheckedFile();
    // O_NONBLOCK: a fifo must not hang the run before fstat tells what it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file->open_errno = errno;
        *error = what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = what + " " + path + " is not a regular file";
        return false;
    }
    // Checked on what was opened, so that the file cannot be swapped after the check.
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && st.st_uid != ::getuid()) {
        ::close(fd);
        *error = what + " " + path + " belongs to user " + std::to_string(st.st_uid) +
                 ", not to root or the caller; refusing it (chown root " + path + ")";
        return false;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        ::close(fd);
        *error = what + " " + path + " can be written by others (mode " + mode + "); refusing it (chmod go-w " + path +
                 ")";
        return false;
    }
    // The size from fstat refuses an oversized file before any read; the loop checks again, as the
    // file can grow between fstat and the reads.
    if (st.st_size > max_bytes) {
        ::close(fd);
        *error = what + " " + path + " has " + std::to_string(static_cast<long long>(st.st_size)) + " bytes; " + limit;
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read_retrying(fd, buffer, sizeof buffer);
        // errno is read for the message before close can change it.
        if (n < 0) {
            *error = what + " " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        file->text.append(buffer, static_cast<size_t>(n));
        // Checked after every chunk of up to 4096 bytes, so at most one chunk past the cap is ever
        // held.
        if (file->text.size() > static_cast<size_t>(max_bytes)) {
            ::close(fd);
            *error = what + " " + path + " has more than " + std::to_string(max_bytes) + " bytes; " + limit;
            return false;
        }
    }
    ::close(fd);
    file->readable_by_others = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return true;
}

bool Config::load(const std::string& path, bool given, Output& out) {
    path_ = path;
    // Each load starts empty; path_ is kept for the messages of later lookups.
    values_.clear();
    CheckedFile file;
    std::string error;
    if (!read_checked_file("configuration", path, kMaxConfigBytes,
                           "the settings reader takes at most " + std::to_string(kMaxConfigBytes), &file, &error)) {
        // A missing file is an empty configuration only when no path was given; a given path that
        // is missing, and every other refusal, is reported and stops the load.
        if (file.open_errno == ENOENT && !given) return true;
        out.error(error);
        return false;
    }
    const std::string& text = file.text;
    size_t ff = text.find('\xFF');
    if (ff != std::string::npos) {
        out.error("configuration " + path + " holds a byte 0xFF (at offset " + std::to_string(ff) +
                  "), which no settings text holds; refusing it");
        return false;
    }
    if (file.readable_by_others)
        out.warn("configuration " + path + " can be read by others; it may hold the unlock signature (chmod 600 " +
                 path + ")");

    // [section] at a line's start; key=value split at the first '='; ';' or '#' starts a comment line.
    std::string section;
    std::map<std::string, int> first_line;  // "section/key": the line that gave it
    size_t at = 0;
    int line_number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        ++line_number;
        // A comment needs ';' or '#' as its first non-blank character; a ';' after a value stays
        // part of the value.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // The section is the trimmed text between '[' and the first ']', so "[ firmware ]"
            // gives "firmware"; with no ']' it is the rest of the line.
            section = trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        size_t eq = line.find('=');
        // Lines with no '=' or with an empty key are skipped without a message.
        if (eq == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, eq));
        if (key.empty()) continue;
        // The value is everything after the first '=', trimmed: "a = b=c" gives key "a" and value
        // "b=c".
        std::string value = trimmed(line.substr(eq + 1));
        std::string where = "setting [" + section + "] " + key + " in " + path + " (line " +
                            std::to_string(line_number) + ")";
        // Two values for one key: which one the writer meant is not for the service to guess.
        auto given = first_line.emplace(section + "/" + key, line_number);
        if (!given.second) {
            out.error(where + " is given again (first on line " + std::to_string(given.first->second) +
                      "); refusing the configuration");
            return false;
        }
        // The values end up in a drive's identity and info block, or name keys and files.
        for (unsigned char c : value)
            if (c < 0x20 || c == 0x7F) {
                // Only the ends were trimmed, so a tab inside a value, byte 0x09, is refused here
                // like any other control byte.
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02x", c);
                out.error(where + " holds the control byte " + byte + "; refusing the configuration");
                return false;
            }
        // An unknown key only warns; it is still stored, and get can return it.
        if (!known(section, key))
            out.warn("setting [" + section + "] " + key + " in " + path + " is not one the service reads; ignored");
        values_[section].emplace(key, value);
    }
    return true;
}

bool Config::get(const char* section, const char* key, std::string* value) const {
    auto s = values_.find(section);
    if (s == values_.end()) return false;
    auto k = s->second.find(key);
    if (k == s->second.end()) return false;
    *value = k->second;
    return true;
}

bool Config::need(const char* section, const char* key, std::string* value, Output& out) const {
    // A key that is present but empty counts as missing.
    if (get(section, key, value) && !value->empty()) return true;
    out.error(std::string("setting [") + section + "] " + key + " is missing in " + path_ +
              "; nothing was sent to the drive");
    return false;
}

bool Config::get_number(const char* section, const char* key, long min, long max, int* value, Output& out) const {
    std::string text;
    // A missing key leaves *value as the caller set it, which serves as its default.
    if (!get(section, key, &text)) return true;  // optional: stays as it is
    char* end = nullptr;
    errno = 0;
    // Base 0 reads decimal, hex after "0x" and octal after a leading 0: "16" and "0x10" both give
    // 16, while "010" gives 8.
    long v = std::strtol(text.c_str(), &end, 0);
    // strtol on "" stops at the terminator without error, which the empty check catches; the space
    // check refuses leading whitespace, which strtol would skip.
    if (text.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
        out.error(std::string("setting [") + section + "] " + key + " in " + path_ + " is not a number");
        return false;
    }
    if (errno == ERANGE || v < min || v > max) {
        out.error(std::string("setting [") + section + "] " + key + " in " + path_ + " must be from " +
                  std::to_string(min) + " to " + std::to_string(max));
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool parse_hex_bytes(const std::string& text, unsigned char* out, size_t count) {
    // Two digits per byte: for count 2, "0aFf" gives {0x0A, 0xFF}, and any other length is
    // refused.
    if (text.size() != 2 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

bool parse_hex_word(const std::string& text, unsigned int* out) {
    std::string t = text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    // Exactly eight digits after the optional prefix: "0x0000001f" gives 31, while "1f" is
    // refused.
    if (t.size() != 8) return false;
    unsigned int v = 0;
    for (char c : t) {
        int d = hex_digit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<unsigned int>(d);
    }
    *out = v;
    return true;
}
