#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sys/file_replace.h"
#include "sys/retry_io.h"
#include "inifile/ini_assert.h"
#include "inifile/ini_load.h"
#include <morrowkeep/inifile/inifile.h>

namespace {

// Each retry follows a write of another process that replaced the file; past this many the
// write gives up rather than wait without end.
constexpr int kMaxAttempts = 1000;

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

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A byte 0xFF ends the text when the file is read: written, it would hide itself and the rest of
// the file.
bool holds_end_of_text(const char* text) { return std::strchr(text, '\xFF') != nullptr; }

// Visits every section header and the key lines of its body as the reader's scan sees them:
// on_section(name_start, name_length, body_start), then on_key(key_start, key_length,
// value_start, value_end) for each key line of that body.
template <class OnSection, class OnKey>
void walk_text(const char* p, OnSection on_section, OnKey on_key) {
    int i = 0;
    while (!end_of_string(p[i])) {
        if (!((i == 0 || newline(p[i - 1])) && left_barce(p[i]))) {
            ++i;
            continue;
        }
        const int name_start = i + 1;
        do {
            ++i;
        } while (!isright_brace(p[i]) && !end_of_string(p[i]));
        const int name_length = i - name_start;
        if (!end_of_string(p[i])) ++i;
        while (is_blank(p[i])) ++i;
        on_section(name_start, name_length, i);
        while (!end_of_string(p[i]) && !(newline(p[i - 1]) && left_barce(p[i]))) {
            const int line_start = i;
            while (!newline(p[i]) && !end_of_string(p[i])) ++i;
            if (p[line_start] != ';' && p[line_start] != '=') {
                const void* eq = std::memchr(p + line_start, '=', static_cast<size_t>(i - line_start));
                if (eq != nullptr) {
                    const int at = static_cast<int>(static_cast<const char*>(eq) - p);
                    on_key(line_start, at - line_start, at + 1, i);
                }
            }
            if (!end_of_string(p[i])) ++i;
        }
    }
}

bool same_name(const char* p, int start, int length, const char* name) {
    const size_t n = static_cast<size_t>(length);
    return std::strlen(name) == n && std::memcmp(p + start, name, n) == 0;
}

// Where a write of `key` in `section` goes. Reads match by prefix, but a write only ever touches
// the section's own header (its exact name) and the key's own line (its exact key text).
struct OwnPlace {
    int body_start = -1;   // body of the last header named exactly `section`
    int value_start = -1;  // value of the first line keyed exactly `key` in such a section
    int value_end = -1;
};

OwnPlace find_own_place(const char* text, const char* section, const char* key) {
    OwnPlace own;
    bool in_own_section = false;
    walk_text(
        text,
        [&](int name_start, int name_length, int body_start) {
            in_own_section = same_name(text, name_start, name_length, section);
            if (in_own_section) own.body_start = body_start;
        },
        [&](int key_start, int key_length, int value_start, int value_end) {
            if (in_own_section && own.value_start < 0 && same_name(text, key_start, key_length, key)) {
                own.value_start = value_start;
                own.value_end = value_end;
            }
        });
    return own;
}

// The rebuilt text must give the new value back to a read of the same section and key.
// Otherwise (a key holding '=', a section holding ']', a header without ']' that swallows what
// follows it, the line of a shorter key or a prefix section that a read would find first...) the
// write would report a key that isn't there.
bool reads_back(const char* text, const char* section, const char* key, const char* value) {
    int name_start, body_start, key_start, key_last, value_start, value_end;
    if (!parse_file(section, key, text, &name_start, &body_start, &key_start, &key_last, &value_start, &value_end))
        return false;
    const size_t length = std::strlen(value);
    return static_cast<size_t>(value_end - value_start) == length &&
           std::memcmp(text + value_start, value, length) == 0;
}

// Builds the new text into `out` (MAX_FILE_SIZE bytes, zero-filled); false when it doesn't fit
// or when a read of the key would not find the new value.
bool build_text(const char* old_text, const char* section, const char* key, const char* value, char* out,
                size_t* out_length) {
    const OwnPlace own = find_own_place(old_text, section, key);
    // The text ends at its first zero byte; what follows it is lost on a write anyway.
    const size_t old_len = std::strlen(old_text);
    const size_t section_len = std::strlen(section);
    const size_t key_len = std::strlen(key);
    const size_t value_len = std::strlen(value);

    size_t needed;
    if (own.value_start >= 0) {
        needed = old_len - static_cast<size_t>(own.value_end - own.value_start) + value_len;
    } else if (own.body_start >= 0) {
        needed = old_len + key_len + value_len + 2;
    } else {
        needed = (old_len > 0 ? old_len + 1 : 0) + section_len + key_len + value_len + 5;
    }
    if (needed > static_cast<size_t>(MAX_FILE_SIZE - 1)) return false;

    TextBuilder text{out};
    if (own.value_start >= 0) {
        text.add(old_text, static_cast<size_t>(own.value_start));
        text.add(value, value_len);
        text.add(old_text + own.value_end, old_len - static_cast<size_t>(own.value_end));
    } else if (own.body_start >= 0) {
        text.add(old_text, static_cast<size_t>(own.body_start));
        text.add(key, key_len);
        text.add("=");
        text.add(value, value_len);
        text.add("\n");
        text.add(old_text + own.body_start, old_len - static_cast<size_t>(own.body_start));
    } else {
        if (old_len > 0) {
            text.add(old_text, old_len);
            text.add("\n");
        }
        text.add("[");
        text.add(section, section_len);
        text.add("]\n");
        text.add(key, key_len);
        text.add("=");
        text.add(value, value_len);
        text.add("\n");
    }
    *out_length = text.length;
    return reads_back(out, section, key, value);
}

enum class Attempt { kWritten, kFailed, kRetry };

// One read-modify-write of the file that `file` names, under an exclusive lock on that file.
// The lock belongs to the file, not the name: a writer that waited while another replaced the
// file holds the lock of the old one, sees that the name has moved on and starts again.
Attempt write_once(const char* section, const char* key, const char* value, const char* file) {
    FileTarget target;
    if (!find_file_target(file, &target)) return Attempt::kFailed;
    char buf[MAX_FILE_SIZE] = {0};
    char w_buf[MAX_FILE_SIZE] = {0};
    size_t length = 0;

    if (!target.exists) {
        if (!build_text(buf, section, key, value, w_buf, &length)) return Attempt::kFailed;
        if (create_file(target.path, w_buf, length)) return Attempt::kWritten;
        return errno == EEXIST ? Attempt::kRetry : Attempt::kFailed;
    }
    // Renaming over a device, a fifo or a folder would replace it with a plain file.
    if (!S_ISREG(target.st.st_mode)) return Attempt::kFailed;

    // Opening the file for writing is the permission check: a write never succeeds where
    // writing the file itself would be refused.
    int fd = open(target.path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? Attempt::kRetry : Attempt::kFailed;
    struct stat locked;
    int rc = retry_on_eintr([&] { return flock(fd, LOCK_EX); });
    if (rc != 0 || fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
        close(fd);
        return Attempt::kFailed;
    }
    FileTarget now;
    if (!find_file_target(file, &now) || !now.exists || now.path != target.path || now.st.st_dev != locked.st_dev ||
        now.st.st_ino != locked.st_ino) {
        close(fd);
        return Attempt::kRetry;
    }

    int file_size = 0;
    // Only a missing file counts as empty: one that can't be loaded must not be overwritten.
    bool ok = load_ini_descriptor(fd, buf, &file_size) && build_text(buf, section, key, value, w_buf, &length) &&
              rewrite_file(fd, target.path, locked, w_buf, length);
    close(fd);  // releases the lock, after the new text is in place
    return ok ? Attempt::kWritten : Attempt::kFailed;
}

}  // namespace

int write_profile_string(const char* section, const char* key, const char* value, const char* file) {
    INI_ASSERT(section != NULL && strlen(section));
    INI_ASSERT(key != NULL && strlen(key));
    INI_ASSERT(value != NULL);
    INI_ASSERT(file !=NULL &&strlen(key));
    if (file[0] == '\0') return 0;
    if (holds_end_of_text(section) || holds_end_of_text(key) || holds_end_of_text(value)) return 0;
    // A line end in the value would write lines of other keys or sections after the key's own.
    if (std::strpbrk(value, "\r\n") != nullptr) return 0;

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Attempt a = write_once(section, key, value, file);
        if (a != Attempt::kRetry) return a == Attempt::kWritten ? 1 : 0;
    }
    return 0;
}
