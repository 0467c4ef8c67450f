#include "service/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "inifile/inifile.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

bool Config::load(const std::string& path, bool given, Output& out) {
    path_ = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && !given) return true;
        out.error("configuration " + path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        out.error("configuration " + path + " is not a regular file");
        return false;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        out.error("configuration " + path + " can be written by others (mode " + mode + "); refusing it (chmod go-w " +
                  path + ")");
        return false;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH))
        out.warn("configuration " + path + " can be read by others; it may hold the unlock signature (chmod 600 " +
                 path + ")");
    exists_ = true;
    return true;
}

bool Config::get(const char* section, const char* key, std::string* value) const {
    if (!exists_) return false;
    char buffer[1024] = {};
    if (!read_profile_string(section, key, buffer, sizeof buffer, nullptr, path_.c_str())) return false;
    *value = trimmed(buffer);
    return true;
}

bool Config::need(const char* section, const char* key, std::string* value, Output& out) const {
    if (get(section, key, value) && !value->empty()) return true;
    out.error(std::string("setting [") + section + "] " + key + " is missing in " + path_ +
              "; nothing was sent to the drive");
    return false;
}

bool parse_hex_bytes(const std::string& text, unsigned char* out, size_t count) {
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
