#include <morrowkeep/inifile/inifile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inifile/ini_assert.h"
#include "inifile/ini_load.h"
#include "sys/retry_io.h"

int newline(int c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b == '\n' || b == '\r' ? 1 : 0;
}

int end_of_string(int c) { return static_cast<unsigned char>(c) == '\0' ? 1 : 0; }

int left_barce(int c) { return static_cast<unsigned char>(c) == '[' ? 1 : 0; }

int isright_brace(int c) { return static_cast<unsigned char>(c) == ']' ? 1 : 0; }

namespace {

// The blanks skipped after a header; isspace() would depend on the locale and on the sign of char.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

int load_ini_descriptor(int fd, char* buf, int* file_size) {
    *file_size = 0;
    int length = 0;
    off_t offset = 0;
    for (;;) {
        unsigned char chunk[4096];
        ssize_t n = pread_retrying(fd, chunk, sizeof chunk, offset);
        // A read error must not pass for the end of a shorter text: a write would drop the rest.
        if (n < 0) break;
        if (n == 0) {
            buf[length] = '\0';
            *file_size = length;
            return 1;
        }
        offset += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == 0xFF) {
                buf[length] = '\0';
                *file_size = length;
                return 1;
            }
            if (length == MAX_FILE_SIZE - 1) {  // no room left for the terminator
                std::memset(buf, 0, static_cast<size_t>(length) + 1);
                return 0;
            }
            buf[length++] = static_cast<char>(chunk[i]);
        }
    }
    std::memset(buf, 0, static_cast<size_t>(length) + 1);
    return 0;
}

int load_ini_file(const char* file, char* buf, int* file_size) {
    INI_ASSERT(file !=NULL);
    INI_ASSERT(buf !=NULL);
    *file_size = 0;
    buf[0] = '\0';
    // Not blocking on a fifo: anything but a regular file is refused before it is read.
    int fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    int loaded = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? load_ini_descriptor(fd, buf, file_size) : 0;
    close(fd);
    return loaded;
}

int parse_file(const char* section, const char* key, const char* buf, int* section_name_start, int* section_body_start,
               int* key_start, int* key_last, int* value_start, int* value_end) {
    INI_ASSERT(buf!=NULL);
    INI_ASSERT(section != NULL && strlen(section));
    INI_ASSERT(key != NULL && strlen(key));

    *section_name_start = *section_body_start = *key_start = *key_last = *value_start = *value_end = -1;

    const char* p = buf;
    int i = 0;
    // The scan never steps over the first zero byte: whatever follows it is not text.
    while (!end_of_string(p[i])) {
        if (!((i == 0 || newline(p[i - 1])) && left_barce(p[i]))) {
            ++i;
            continue;
        }
        int name_start = i + 1;
        do {
            ++i;
        } while (!isright_brace(p[i]) && !end_of_string(p[i]));
        // The header's n characters against the first n wanted ones: [ID] and [] find IDTable.
        if (std::strncmp(p + name_start, section, static_cast<size_t>(i - name_start)) != 0) continue;

        if (!end_of_string(p[i])) ++i;  // the ']'; a header without one has an empty body
        while (is_blank(p[i])) ++i;
        *section_name_start = name_start;
        *section_body_start = i;

        while (!end_of_string(p[i]) && !(newline(p[i - 1]) && left_barce(p[i]))) {
            int line_start = i;
            while (!newline(p[i]) && !end_of_string(p[i])) ++i;
            if (p[line_start] != ';') {
                // Only the first '=' counts, and not as the line's first character; the key text
                // matches by the same prefix rule as the header, so fw= answers for fwVer.
                int j = line_start;
                while (j < i && p[j] != '=') {
                    ++j;
                    if (p[j] == '=' && std::strncmp(key, p + line_start, static_cast<size_t>(j - line_start)) == 0) {
                        *key_start = line_start;
                        *key_last = j - 1;
                        *value_start = j + 1;
                        *value_end = i;
                        return 1;
                    }
                }
            }
            if (!end_of_string(p[i])) ++i;
        }
    }
    return 0;
}

int read_profile_string(const char* section, const char* key, char* value, int size, const char* default_value,
                        const char* file) {
    INI_ASSERT(section != NULL && strlen(section));
    INI_ASSERT(key != NULL && strlen(key));
    INI_ASSERT(value != NULL);
    INI_ASSERT(size > 0);
    INI_ASSERT(file !=NULL &&strlen(key));

    char buf[MAX_FILE_SIZE] = {0};
    int file_size = 0;
    int name_start, body_start, key_start, key_last, value_start, value_end;
    if (!load_ini_file(file, buf, &file_size) ||
        !parse_file(section, key, buf, &name_start, &body_start, &key_start, &key_last, &value_start, &value_end)) {
        if (default_value != nullptr) {
            // Cut like a found value, so that the area always ends with a terminator.
            std::memset(value, 0, static_cast<size_t>(size));
            std::memcpy(value, default_value, strnlen(default_value, static_cast<size_t>(size - 1)));
        }
        return 0;
    }
    int length = value_end - value_start;
    if (length > size - 1) length = size - 1;
    std::memset(value, 0, static_cast<size_t>(size));
    std::memcpy(value, buf + value_start, static_cast<size_t>(length));
    return 1;
}

int read_profile_int(const char* section, const char* key, int default_value, const char* file) {
    char value[32] = {0};
    if (!read_profile_string(section, key, value, sizeof(value), nullptr, file)) return default_value;
    // strtol rather than atoi: a number out of range is clamped instead of undefined.
    long number = std::strtol(value, nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}
