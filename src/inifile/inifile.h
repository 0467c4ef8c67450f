// Reading and writing single keys of INI text files.
//
// Every call loads the whole file, scans it from the start and, for a write, rebuilds the whole
// text. Sections and keys match by prefix: a header or key text of n characters matches when it
// equals the first n characters of the wanted name.
// Threads: any thread, but calls on one file are not coordinated: one writer per file, across threads and processes.
#pragma once

// Size of a load buffer; a file's text holds at most MAX_FILE_SIZE - 1 bytes.
constexpr int MAX_FILE_SIZE = 16384;

// Character classes of the scanner; each tests the low byte of `c` and returns 1 or 0.
int newline(int c);        // line feed or carriage return
int end_of_string(int c);  // zero byte
int left_barce(int c);     // '['
int isright_brace(int c);  // ']'

// Loads the text of `file` into `buf` (MAX_FILE_SIZE bytes): the bytes before the first 0xFF or the
// end of the file, followed by a zero byte. 1 when loaded; 0, with length 0 and an empty text, when
// the file can't be opened or read or its text doesn't fit.
int load_ini_file(const char* file, char* buf, int* file_size);

// Scans `buf` for `key` in `section`; 1 when found. The six positions are indexes into `buf`,
// -1 when not found; the section ones describe the last matching header when the key is missing.
int parse_file(const char* section, const char* key, const char* buf, int* section_name_start, int* section_body_start,
               int* key_start, int* key_last, int* value_start, int* value_end);

// Copies the value of `key` into `value` (`size` bytes, always terminated, longer values cut); 1
// when found. Otherwise 0, and a non-null `default_value` is copied in the same way.
int read_profile_string(const char* section, const char* key, char* value, int size, const char* default_value,
                        const char* file);

// The value of `key` as a decimal number (clamped to the int range), or `default_value` when the
// key is missing.
int read_profile_int(const char* section, const char* key, int default_value, const char* file);

// Sets `key` in `section` to `value`, adding the key or the section where missing, and writes
// the file whole; 1 when written. Only the section's own header and the key's own line (exact
// names) are written to; a write that would change what another key reads is refused. The
// caller must be allowed to write the file itself. Writers in other processes are serialised
// with a lock on the file. On 0 the file is left as it was, except when a rewrite in place
// (see rewrite_file) failed part-way.
int write_profile_string(const char* section, const char* key, const char* value, const char* file);
