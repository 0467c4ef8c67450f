#include <cstring>

#include "inifile/file_replace.h"
#include "inifile/ini_assert.h"
#include "inifile/inifile.h"

namespace {

// Appends to a buffer whose room was checked beforehand.
struct TextBuilder {
    char* out;
    size_t length = 0;

    void add(const char* text, size_t n) {
        std::memcpy(out + length, text, n);
        length += n;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
};

// A byte 0xFF ends the text when the file is read: written, it would hide itself and the rest of
// the file.
bool holds_end_of_text(const char* text) { return std::strchr(text, '\xFF') != nullptr; }

// The rebuilt text must give the new value back to a read of the same section and key, up to
// the value's first line end. Otherwise (a key holding '=', a section holding ']', a header
// without ']' that swallows what follows it...) the write would report a key that isn't there.
bool reads_back(const char* text, const char* section, const char* key, const char* value) {
    int name_start, body_start, key_start, key_last, value_start, value_end;
    if (!parse_file(section, key, text, &name_start, &body_start, &key_start, &key_last, &value_start, &value_end))
        return false;
    size_t expected = std::strcspn(value, "\r\n");
    return static_cast<size_t>(value_end - value_start) == expected &&
           std::memcmp(text + value_start, value, expected) == 0;
}

}  // namespace

int write_profile_string(const char* section, const char* key, const char* value,
                         const char* file) {
    INI_ASSERT(section != NULL && strlen(section));
    INI_ASSERT(key != NULL && strlen(key));
    INI_ASSERT(value != NULL);
    INI_ASSERT(file !=NULL &&strlen(key));
    const size_t value_len = std::strlen(value);
    if (file[0] == '\0') return 0;
    if (holds_end_of_text(section) || holds_end_of_text(key) || holds_end_of_text(value)) return 0;

    FileTarget target;
    if (!find_file_target(file, &target)) return 0;
    // Renaming over a device, a fifo or a folder would replace it with a plain file.
    if (target.exists && !S_ISREG(target.st.st_mode)) return 0;

    char buf[MAX_FILE_SIZE] = {0};
    int file_size = 0;
    int name_start = -1, body_start = -1, key_start = -1, key_last = -1, value_start = -1,
        value_end = -1;
    // Only a missing file counts as empty: one that can't be loaded must not be overwritten.
    if (target.exists) {
        if (!load_ini_file(target.path.c_str(), buf, &file_size)) return 0;
        parse_file(section, key, buf, &name_start, &body_start, &key_start, &key_last,
                   &value_start, &value_end);
    }
    // The text ends at its first zero byte; what follows it is lost on a write anyway.
    const size_t old_len = std::strlen(buf);
    const size_t section_len = std::strlen(section);
    const size_t key_len = std::strlen(key);

    size_t needed;
    if (name_start == -1) {
        needed = (old_len > 0 ? old_len + 1 : 0) + section_len + key_len + value_len + 5;
    } else if (key_start == -1) {
        needed = old_len + key_len + value_len + 2;
    } else {
        needed = old_len - static_cast<size_t>(value_end - value_start) + value_len;
    }
    if (needed > static_cast<size_t>(MAX_FILE_SIZE - 1)) return 0;

    char w_buf[MAX_FILE_SIZE] = {0};
    TextBuilder text{w_buf};
    if (name_start == -1) {
        if (old_len > 0) {
            text.add(buf, old_len);
            text.add("\n");
        }
        text.add("[");
        text.add(section, section_len);
        text.add("]\n");
        text.add(key, key_len);
        text.add("=");
        text.add(value, value_len);
        text.add("\n");
    } else if (key_start == -1) {
        text.add(buf, static_cast<size_t>(body_start));
        text.add(key, key_len);
        text.add("=");
        text.add(value, value_len);
        text.add("\n");
        text.add(buf + body_start, old_len - static_cast<size_t>(body_start));
    } else {
        text.add(buf, static_cast<size_t>(value_start));
        text.add(value, value_len);
        text.add(buf + value_end, old_len - static_cast<size_t>(value_end));
    }
    if (!reads_back(w_buf, section, key, value)) return 0;
    return replace_file(target, w_buf, text.length) ? 1 : 0;
}
