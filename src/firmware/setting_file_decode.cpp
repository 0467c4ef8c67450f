#include "firmware/setting_file_decode.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Opens Setting.BIN when it is a regular file; a folder of that name opens for reading too.
FILE* open_settings(long* length) {
    FILE* in = std::fopen("Setting.BIN", "rb");
    if (in == nullptr) return nullptr;
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(in);
        return nullptr;
    }
    *length = static_cast<long>(st.st_size);
    return in;
}

}  // namespace

int DecodedIni() {
    long length = 0;
    FILE* in = open_settings(&length);
    if (in == nullptr) {
        std::puts("Can't find Setting file");
        return 0;
    }
    // The length is a signed 32-bit number; a larger file can't be decoded in one buffer.
    if (length > INT32_MAX) {
        std::fclose(in);
        return 0;
    }
    const size_t n = static_cast<size_t>(length);
    unsigned char* data = static_cast<unsigned char*>(std::calloc(n > 0 ? n : 1, 1));
    if (data == nullptr) {
        std::fclose(in);
        return 0;
    }
    const bool read_whole = std::fread(data, 1, n, in) == n;
    std::fclose(in);
    if (!read_whole) {
        std::free(data);
        return 0;
    }

    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(data[i] - (i & 0xFF));

    FILE* out = std::fopen("Setting.tmp", "wb");
    if (out == nullptr) {
        std::free(data);
        return 0;
    }
    bool written = std::fwrite(data, 1, n, out) == n;
    written = std::fclose(out) == 0 && written;
    std::free(data);
    return written ? 1 : 0;
}
