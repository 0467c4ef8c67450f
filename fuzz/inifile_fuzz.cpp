// The INI library on arbitrary file text, section, key and value. Input: section, key and value
// separated by NUL bytes, then the file's text. A value written with success reads back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <morrowkeep/inifile/inifile.h>
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = fuzz_scratch::make("ini") + "/profile.ini";
    std::vector<std::string> parts;
    size_t at = 0;
    while (parts.size() < 3) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        if (end >= size) return 0;
        parts.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
    }
    const std::string &section = parts[0], &key = parts[1], &value = parts[2];
    if (section.empty() || key.empty()) return 0;  // preconditions: the library stops the process
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + at, 1, size - at, f);
    std::fclose(f);

    static char out[MAX_FILE_SIZE];
    read_profile_string(section.c_str(), key.c_str(), out, sizeof out, "default", file.c_str());
    read_profile_int(section.c_str(), key.c_str(), 7, file.c_str());
    int written = write_profile_string(section.c_str(), key.c_str(), value.c_str(), file.c_str());
    if (written && value.find_first_of("\r\n") == std::string::npos) {
        int found = read_profile_string(section.c_str(), key.c_str(), out, sizeof out, nullptr, file.c_str());
        if (!found || value != out) {
            std::fprintf(stderr, "wrote [%s] %s=%s, read back %d [%s]\n", section.c_str(), key.c_str(), value.c_str(),
                         found, out);
            __builtin_trap();
        }
    }
    return 0;
}
