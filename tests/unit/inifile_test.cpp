/*
 * Checks the INI library end to end: its low-byte character tests, the six positions parse_file
 * reports for a section and key, how load_ini_file bounds and cuts the text, how
 * read_profile_string and read_profile_int find values or fall back to defaults, and how
 * write_profile_string rebuilds the text around the scanned positions. Reads match a section or
 * key by prefix, while writes go only to their exact names. A write that a read could not find
 * back, or that cannot be carried out, returns 0 and leaves the folder unchanged. Every case works
 * in a TempDir of its own and compares whole file texts and folder snapshots. Changes of identity,
 * resource limits or mounts run in a forked child through run_in_child, and precondition failures
 * are checked as assertion deaths.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <morrowkeep/inifile/inifile.h>
#include "support/files.h"
#include "support/process.h"

using namespace std::string_literals;

namespace {

// Runs `body` in a forked child: for changes of identity, limits or mounts that must not reach
// the test process. Returns the exit status, or 128 + the signal that ended the child.
int run_in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // a call that blocks must fail its case, not hang the suite
        // Only the low 8 bits of the body's result survive _exit, so bodies return small codes
        // such as 0, 1 or 77.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by the alarm's SIGALRM (14) comes back as 142, which no body returns on its
    // own.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// `text` as a regular expression that matches exactly it.
std::string literal_regex(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each metacharacter gets a backslash, so "strlen(key)" becomes "strlen\(key\)" and the
        // assertion text can be matched literally.
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// "[S]\nk=<value>\n" followed by a comment line that brings the text to `length` bytes.
std::string text_of_length(size_t length, const std::string& value = "v") {
    // With the default value the prefix "[S]\nk=v\n;" is 9 bytes, so a length of 12 gives
    // "[S]\nk=v\n;xxx"; `length` must be at least the prefix's size.
    std::string text = "[S]\nk=" + value + "\n;";
    return text + std::string(length - text.size(), 'x');
}

// ---------------------------------------------------------------------------------------------
// Character classes

TEST(IniCharacters, TestTheLowByteOnly) {
    // Only the low byte decides: 0x10A and 0x20D read as '\n' and '\r', 0x100 as a zero byte,
    // 0x15B as '[', and -0xA3 as ']' because its low byte is 0x5D; -1 has low byte 0xFF, which is
    // in no class.
    struct Case {
        int c;
        int newline, end, left, right;
    } cases[] = {
        {'\n', 1, 0, 0, 0},  {'\r', 1, 0, 0, 0}, {0x10A, 1, 0, 0, 0}, {0x20D, 1, 0, 0, 0}, {'\0', 0, 1, 0, 0},
        {0x100, 0, 1, 0, 0}, {'[', 0, 0, 1, 0},  {0x15B, 0, 0, 1, 0}, {']', 0, 0, 0, 1},   {-0xA3, 0, 0, 0, 1},
        {'\t', 0, 0, 0, 0},  {' ', 0, 0, 0, 0},  {'{', 0, 0, 0, 0},   {-1, 0, 0, 0, 0},    {0x0B, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(newline(c.c), c.newline);
        EXPECT_EQ(end_of_string(c.c), c.end);
        EXPECT_EQ(left_barce(c.c), c.left);
        EXPECT_EQ(isright_brace(c.c), c.right);
    }
}

// ---------------------------------------------------------------------------------------------
// Scanning

TEST(IniParse, ReportsTheSixPositions) {
    // In the first case '[' is at 0, so the name starts at 1; the body starts at 10, after "]\n";
    // "fwVer" runs from 10 to its last character at 14; the value starts at 16, after '=', and
    // ends at 20, one past "AB12". The second case shows that the body start skips blank lines and
    // indentation, and the fifth that a missing key reports the last matching header.
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        const char* key;
        int found;
        int name_start, body_start, key_start, key_last, value_start, value_end;
    } cases[] = {
        {"key found", "[IDTable]\nfwVer=AB12\n", "IDTable", "fwVer", 1, 1, 10, 10, 14, 16, 20},
        {"value to the end of the text", "[S]   \n\n  k=1", "S", "k", 1, 1, 10, 10, 10, 12, 13},
        {"value ends before the CR", "[S]\r\nab=v\r\n", "S", "ab", 1, 1, 5, 5, 6, 8, 9},
        {"empty value", "[S]\nk=\nx=1\n", "S", "k", 1, 1, 4, 4, 4, 6, 6},
        {"key missing: last matching header", "[A]\nx=1\n[A]\ny=2\n", "A", "z", 0, 9, 12, -1, -1, -1, -1},
        {"no header matches", "[A]\nx=1\n", "B", "x", 0, -1, -1, -1, -1, -1, -1},
        {"header without ']' at the end", "a=1\n[S", "S", "k", 0, 5, 6, -1, -1, -1, -1},
        {"header as the last text", "x=1\n[S]", "S", "k", 0, 5, 7, -1, -1, -1, -1},
        {"empty body before the next header", "[S]\n[T]\nk=1\n", "S", "k", 0, 1, 4, -1, -1, -1, -1},
        {"'[' inside a line is no header", "[A]\nx=[S]\nk=1\n", "S", "k", 0, -1, -1, -1, -1, -1, -1},
        {"'[' after blanks is no header", "[A]\n [S]\nk=1\n", "S", "k", 0, -1, -1, -1, -1, -1, -1},
        {"text ends at a zero byte", "[S]\na=1\0[S]\nk=2\n"s, "S", "k", 0, 1, 4, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pre-filled with 7 so the test sees that every position is written, including the -1 of
        // one not found.
        int pos[6] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(parse_file(c.section, c.key, c.text.c_str(), &pos[0], &pos[1], &pos[2], &pos[3], &pos[4], &pos[5]),
                  c.found);
        // "header without ']' at the end" and "header as the last text" both put the body start at
        // the end of the text, 6 and 7.
        EXPECT_EQ(pos[0], c.name_start);
        EXPECT_EQ(pos[1], c.body_start);
        EXPECT_EQ(pos[2], c.key_start);
        EXPECT_EQ(pos[3], c.key_last);
        EXPECT_EQ(pos[4], c.value_start);
        EXPECT_EQ(pos[5], c.value_end);
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST(IniLoad, TakesTheTextUpToTheFirstFFByteAndNoMoreThanFitsTheBuffer) {
    TempDir dir;
    const std::string file = dir.path() + "/settings.ini";
    struct Case {
        const char* what;
        std::optional<std::string> contents;  // none: the file is missing
        int loaded;
        std::string text;
    } cases[] = {
        {"plain text", "[S]\nk=v\n", 1, "[S]\nk=v\n"},
        {"empty file", "", 1, ""},
        {"FF byte ends the text",
         "ab\xFF"
         "cd\n",
         1, "ab"},
        {"FF byte first", "\xFF[S]\nk=v\n", 1, ""},
        {"longest text", text_of_length(MAX_FILE_SIZE - 1), 1, text_of_length(MAX_FILE_SIZE - 1)},
        {"longest text, then FF and more", text_of_length(MAX_FILE_SIZE - 1) + "\xFF" + "tail", 1,
         text_of_length(MAX_FILE_SIZE - 1)},
        {"one byte too long", text_of_length(MAX_FILE_SIZE), 0, ""},
        {"far too long", text_of_length(3 * MAX_FILE_SIZE), 0, ""},
        {"missing file", std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed first, so the "missing file" case never sees the file of an earlier case.
        unlink(file.c_str());
        if (c.contents) write_file(file, *c.contents);
        // Exactly the buffer's size, so that a byte past it trips the address sanitizer; filled
        // with non-zero bytes to see the terminator written.
        std::vector<char> buf(MAX_FILE_SIZE, 'q');
        // -5 shows that a failed load still sets the length, to 0.
        int length = -5;
        EXPECT_EQ(load_ini_file(file.c_str(), buf.data(), &length), c.loaded);
        EXPECT_EQ(length, static_cast<int>(c.text.size()));
        // strnlen is bounded by the buffer, so a missing terminator still gives a finite
        // comparison.
        EXPECT_EQ(std::string(buf.data(), strnlen(buf.data(), buf.size())), c.text);
    }
}

// A folder or an empty name loads nothing, yet the length is set to 0 and the buffer starts with
// its terminator.
TEST(IniLoad, FolderOrEmptyNameIsNotLoaded) {
    TempDir dir;
    for (const std::string& name : {dir.path(), std::string()}) {
        SCOPED_TRACE(name);
        std::vector<char> buf(MAX_FILE_SIZE, 'q');
        int length = -5;
        EXPECT_EQ(load_ini_file(name.c_str(), buf.data(), &length), 0);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(buf[0], '\0');
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(IniRead, FindsValuesByTheScanningRules) {
    // A line matches when its key, written right before '=', is the sought key or a prefix of it,
    // so "fw=1" answers for "fwVer"; a header matches by prefix in the same way, and "[]" matches
    // every section. Blanks after '=' belong to the value; blanks before it make another key.
    struct Case {
        const char* what;
        std::optional<std::string> text;  // none: the file is missing
        const char* section;
        const char* key;
        // The value is cut to size - 1 characters and the rest of the area, up to `size`, is
        // zero-filled.
        int size;
        const char* default_value;
        int found;
        std::string value;  // the value area up to its terminator; unused when left untouched
    } cases[] = {
        {"two lines", "[IDTable]\nfwVer=AB12\n", "IDTable", "fwVer", 16, "dflt", 1, "AB12"},
        {"cut to size - 1", "[IDTable]\nfwVer=AB12\n", "IDTable", "fwVer", 3, "dflt", 1, "AB"},
        {"size 1 gives an empty value", "[S]\nk=AB12\n", "S", "k", 1, "dflt", 1, ""},
        {"blanks around '='", "[IDTable]\nfwVer = AB12\n", "IDTable", "fwVer", 16, "dflt", 0, "dflt"},
        {"blank after '='", "[IDTable]\nfwVer= AB12\n", "IDTable", "fwVer", 16, "dflt", 1, " AB12"},
        {"CR LF line ends", "[IDTable]\r\nModel=X1\r\nfwVer=AB12\r\n", "IDTable", "fwVer", 16, nullptr, 1, "AB12"},
        {"key prefix on an earlier line", "[S]\nfw=1\nfwVer=2\n", "S", "fwVer", 16, nullptr, 1, "1"},
        {"longer key text is no match", "[S]\nfwVersion=1\n", "S", "fwVer", 16, "d", 0, "d"},
        {"section prefix", "[ID]\nfwVer=7\n", "IDTable", "fwVer", 16, nullptr, 1, "7"},
        {"empty header matches every section", "[]\nfwVer=8\n", "Any", "fwVer", 16, nullptr, 1, "8"},
        {"longer header is no match", "[IDTableX]\nfwVer=1\n", "IDTable", "fwVer", 16, "d", 0, "d"},
        {"sections are case-sensitive", "[idtable]\nfwVer=1\n", "IDTable", "fwVer", 16, "d", 0, "d"},
        {"repeated section", "[IDTable]\nModel=M\n[Other]\nfwVer=0\n[IDTable]\nfwVer=9\n", "IDTable", "fwVer", 16,
         nullptr, 1, "9"},
        {"comment line skipped", "[S]\n;fwVer=1\nfwVer=2\n", "S", "fwVer", 16, nullptr, 1, "2"},
        {"'#' is part of the key", "[S]\n#c=1\nc=2\n", "S", "#c", 16, nullptr, 1, "1"},
        {"line starting with '=' skipped", "[S]\n=k=1\nk=2\n", "S", "k", 16, nullptr, 1, "2"},
        {"indented second line skipped", "[S]\nx=0\n  fwVer=1\n", "S", "fwVer", 16, "d", 0, "d"},
        {"indented first line found", "[S]\n  fwVer=1\n", "S", "fwVer", 16, nullptr, 1, "1"},
        {"blanks, quotes and ';' kept", "[S]\nname= \"a b\" ; c \t\n", "S", "name", 32, nullptr, 1, " \"a b\" ; c \t"},
        {"last line without line end", "[S]\nk=last", "S", "k", 16, nullptr, 1, "last"},
        {"empty value", "[S]\nk=\n", "S", "k", 16, "d", 1, ""},
        {"FF byte ends the text",
         "[S]\nk=12\xFF"
         "34\nz=1\n",
         "S", "k", 16, nullptr, 1, "12"},
        {"nothing after an FF byte", "[S]\nk=1\n\xFF\nz=1\n", "S", "z", 16, "d", 0, "d"},
        {"nothing after a zero byte", "[S]\na=1\0[S]\nk=2\n"s, "S", "k", 16, "d", 0, "d"},
        {"header without ']'", "[S\nk=1\n", "S", "k", 16, "d", 0, "d"},
        {"key in another section", "[A]\nk=1\n[S]\nx=1\n", "S", "k", 16, "d", 0, "d"},
        {"missing file", std::nullopt, "S", "k", 16, "dflt", 0, "dflt"},
        {"no default leaves the area alone", std::nullopt, "S", "k", 16, nullptr, 0, ""},
        {"long default cut to size - 1", std::nullopt, "S", "k", 4, "ABCDEFG", 0, "ABC"},
        {"default of exactly size characters", "[S]\n", "S", "k", 4, "ABCD", 0, "ABC"},
    };
    TempDir dir;
    const std::string file = dir.path() + "/settings.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(file.c_str());
        if (c.text) write_file(file, *c.text);
        // Guard bytes after the area show any write past `size`.
        const std::string sentinel(c.size + 8, '\x55');
        std::string area = sentinel;
        EXPECT_EQ(read_profile_string(c.section, c.key, &area[0], c.size, c.default_value, file.c_str()), c.found);
        // With no default and no key, not a byte of the area may change.
        if (!c.found && c.default_value == nullptr) {
            EXPECT_EQ(area, sentinel);
            continue;
        }
        // The expected area is the value followed by zeros up to `size`: "AB" at size 3 is "AB\0".
        std::string expected = c.value + std::string(c.size - c.value.size(), '\0');
        EXPECT_EQ(area.substr(0, c.size), expected);
        EXPECT_EQ(area.substr(c.size), sentinel.substr(c.size));
    }
}

// The text limit is MAX_FILE_SIZE - 1 bytes: the 16,383-byte text loads, and the 16,384-byte one
// is treated like a missing file.
TEST(IniRead, UnloadableFilesGiveTheDefault) {
    TempDir dir;
    const std::string fits = dir.path() + "/fits.ini";
    const std::string too_long = dir.path() + "/too_long.ini";
    write_file(fits, text_of_length(MAX_FILE_SIZE - 1, "found"));
    write_file(too_long, text_of_length(MAX_FILE_SIZE, "found"));
    struct Case {
        const char* what;
        std::string file;
        int found;
        const char* value;
        int number;
    } cases[] = {
        {"text of 16,383 bytes", fits, 1, "found", 0},
        {"text of 16,384 bytes", too_long, 0, "dflt", -3},
        {"a folder", dir.path(), 0, "dflt", -3},
        {"empty file name", "", 0, "dflt", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char value[16];
        EXPECT_EQ(read_profile_string("S", "k", value, sizeof(value), "dflt", c.file.c_str()), c.found);
        EXPECT_STREQ(value, c.value);
        // Where the key is found, "found" has no digits and converts to 0; otherwise the default
        // -3 comes back.
        EXPECT_EQ(read_profile_int("S", "k", -3, c.file.c_str()), c.number);
    }
}

// Base 10 only, with leading blanks and tabs skipped and out-of-range numbers clamped: "0x1F"
// stops at 'x' and gives 0, "99999999999" gives INT_MAX, and a missing key gives the default 77.
TEST(IniReadInt, ConvertsLikeTheStandardLibrary) {
    struct Case {
        const char* line;  // empty: the key is missing
        int expected;
    } cases[] = {
        {"k=12abc", 12},
        {"k=abc", 0},
        {"", 77},
        {"k= \t-42", -42},
        {"k=+7", 7},
        {"k=--7", 0},
        {"k=0x1F", 0},
        {"k=2147483647", INT_MAX},
        {"k=99999999999", INT_MAX},
        {"k=-99999999999", INT_MIN},
        // 31 zeros and then 123: the digits past the 31st character are cut before converting.
        {"k=0000000000000000000000000000000123", 0},
        {"k=000000000000000000000000000123", 123},
    };
    TempDir dir;
    const std::string file = dir.path() + "/settings.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        write_file(file, "[S]\n"s + c.line + "\n");
        EXPECT_EQ(read_profile_int("S", "k", 77, file.c_str()), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(IniWrite, RebuildsTheTextAroundWhatTheScanFound) {
    // A new key goes right after its section's header line, ahead of the keys already there; a
    // missing section is appended after a '\n', which leaves a blank line when the text already
    // ended in one. A rewritten key has only its value replaced, so CR LF line ends stay.
    struct Case {
        const char* what;
        std::optional<std::string> before;  // none: the file is missing
        const char* section;
        const char* key;
        const char* value;
        std::string after;
        bool reads_back;
    } cases[] = {
        {"missing file", std::nullopt, "S", "k", "v", "[S]\nk=v\n", true},
        {"empty file", "", "S", "k", "v", "[S]\nk=v\n", true},
        {"no final line end", "a=1", "S", "k", "v", "a=1\n[S]\nk=v\n", true},
        {"final line end", "a=1\n", "S", "k", "v", "a=1\n\n[S]\nk=v\n", true},
        {"new key into a section", "[S]\nx=1\n", "S", "k", "v", "[S]\nk=v\nx=1\n", true},
        {"header without a line end", "[S]", "S", "k", "v", "[S]k=v\n", true},
        {"rewriting a value", "[S]\nk=old\nz=2\n", "S", "k", "newer", "[S]\nk=newer\nz=2\n", true},
        {"rewriting with CR LF", "[S]\r\nk=old\r\nz=2\r\n", "S", "k", "newer", "[S]\r\nk=newer\r\nz=2\r\n", true},
        {"rewriting to empty", "[S]\nk=old\n", "S", "k", "", "[S]\nk=\n", true},
        {"value with blanks and quotes", "[S]\nk=1\n", "S", "k", " \"x y\" ;z", "[S]\nk= \"x y\" ;z\n", true},
        {"new key into the last repeated section", "[S]\na=1\n[T]\nb=2\n[S]\nc=3\n", "S", "k", "v",
         "[S]\na=1\n[T]\nb=2\n[S]\nk=v\nc=3\n", true},
        // Reads match by prefix; a write goes to its own section and key only.
        {"section prefix is another section", "[ID]\nx=1\n", "IDTable", "fwVer", "2",
         "[ID]\nx=1\n\n[IDTable]\nfwVer=2\n", true},
        {"key prefix is another key", "[S]\nfw=1\n", "S", "fwVer", "9", "[S]\nfwVer=9\nfw=1\n", true},
        {"blanks around '=' add a key", "[S]\nk = 1\n", "S", "k", "2", "[S]\nk=2\nk = 1\n", true},
        {"'%' in the rest of the text", "[S]\nx=100%d%s\n", "S", "k", "v", "[S]\nk=v\nx=100%d%s\n", true},
        {"FF byte and all after it dropped", "[S]\nk=1\n\xFF junk\n", "S", "k", "v", "[S]\nk=v\n", true},
        {"zero byte and all after it dropped", "a=1\0junk"s, "S", "k", "v", "a=1\n[S]\nk=v\n", true},
    };
    TempDir dir;
    const std::string file = dir.path() + "/settings.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own `before`, or from no file at all.
        unlink(file.c_str());
        if (c.before) write_file(file, *c.before);
        EXPECT_EQ(write_profile_string(c.section, c.key, c.value, file.c_str()), 1);
        EXPECT_EQ(read_file(file), c.after);
        // One entry only: the write left no temporary file beside the result.
        EXPECT_EQ(folder_snapshot(dir.path()).size(), 1u) << "a temporary file was left behind";
        char value[64] = {0};
        EXPECT_EQ(read_profile_string(c.section, c.key, value, sizeof(value), nullptr, file.c_str()),
                  c.reads_back ? 1 : 0);
        if (c.reads_back) {
            EXPECT_STREQ(value, c.value);
        }
    }
}

// Each step writes to the previous step's file. The new key "b" lands above "a", and section T is
// added after a blank line.
TEST(IniWrite, SuccessiveWritesBuildTheFileStepByStep) {
    struct Step {
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } steps[] = {
        {"S", "a", "1", "[S]\na=1\n"},
        {"S", "b", "2", "[S]\nb=2\na=1\n"},
        {"T", "c", "3", "[S]\nb=2\na=1\n\n[T]\nc=3\n"},
        {"S", "a", "xyz", "[S]\nb=2\na=xyz\n\n[T]\nc=3\n"},
        {"T", "c", "", "[S]\nb=2\na=xyz\n\n[T]\nc=\n"},
        {"T", "d", "4", "[S]\nb=2\na=xyz\n\n[T]\nd=4\nc=\n"},
    };
    TempDir dir;
    const std::string file = dir.path() + "/settings.ini";
    for (const Step& s : steps) {
        SCOPED_TRACE(s.after);
        EXPECT_EQ(write_profile_string(s.section, s.key, s.value, file.c_str()), 1);
        EXPECT_EQ(read_file(file), s.after);
    }
}

// The new text is 7 + value_length bytes and must fit in MAX_FILE_SIZE - 1. A value of
// MAX_FILE_SIZE - 8 gives exactly MAX_FILE_SIZE - 1 and is written; MAX_FILE_SIZE - 7 gives
// MAX_FILE_SIZE and is refused, with the old text kept.
TEST(IniWrite, NewTextUpToTheBufferFits) {
    TempDir dir;
    const std::string file = dir.path() + "/settings.ini";
    // "[S]\nk=" + value + "\n" is the whole new text: 7 bytes beside the value.
    struct Case {
        size_t value_length;
        int written;
    } cases[] = {{MAX_FILE_SIZE - 9, 1}, {MAX_FILE_SIZE - 8, 1}, {MAX_FILE_SIZE - 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value_length);
        write_file(file, "[S]\nk=x\n");
        const std::string value(c.value_length, 'v');
        EXPECT_EQ(write_profile_string("S", "k", value.c_str(), file.c_str()), c.written);
        EXPECT_EQ(read_file(file), c.written ? "[S]\nk=" + value + "\n" : "[S]\nk=x\n");
    }
}

// A write whose key a read could not find back is refused: it would report a key that isn't
// there. Found by fuzzing.
TEST(IniWrite, RefusesWhatAReadCouldNotFindBack) {
    struct Case {
        const char* what;
        std::string text, section, key, value;
    };
    // A key "a=b" would be read back as key "a", a key ";k" as a comment line, and an FF byte ends
    // every read of the text at that point.
    const Case cases[] = {
        {"0xFF in the value ends the text when read", "[S]\nk=1\n", "S", "k", "a\xFF"},
        {"0xFF in the key", "[S]\nk=1\n", "S", "k\xFF", "v"},
        {"'=' in the key", "[S]\nx=1\n", "S", "a=b", "v"},
        {"line end in the key", "[S]\nx=1\n", "S", "a\nb", "v"},
        {"key that reads as a comment", "[S]\nx=1\n", "S", ";k", "v"},
        // The header name runs to the end of the text: "[Sk=v" would no longer name S.
        {"matching header without ']' at the end", "a=1\n[S", "S", "k", "v"},
        {"matching prefix header without ']'", "x=1\n[ID", "IDTable", "k", "v"},
        {"earlier header without ']' swallows the new section", "[Ier\nx=1\n", "IDTable", "k", "v"},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, so no refused case can see an earlier case's file.
        TempDir dir;
        const std::string file = dir.path() + "/settings.ini";
        write_file(file, c.text);
        EXPECT_EQ(write_profile_string(c.section.c_str(), c.key.c_str(), c.value.c_str(), file.c_str()), 0) << c.what;
        // Refused means unchanged to the byte, not just that the key is missing.
        EXPECT_EQ(read_file(file), c.text) << c.what;
    }
}

// A write that can't be carried out returns 0 and leaves every file as it was.
struct FailedWrite {
    const char* name;
    // Prepares the folder; returns the file name to write.
    std::function<std::string(const std::string& dir)> prepare;
    std::string value;
    // Runs in the child just before the write; false when this machine can't set the case up.
    std::function<bool(const std::string& dir)> confine;
};

// GoogleTest finds this overload through argument-dependent lookup and prints the case's name in
// place of its bytes.
void PrintTo(const FailedWrite& c, std::ostream* os) { *os << c.name; }

bool no_confinement(const std::string&) { return true; }

// 14 bytes of text, with bits 0640 so that a change of mode would show in the snapshot.
std::string old_settings(const std::string& dir) {
    const std::string file = dir + "/settings.ini";
    write_file(file, "[S]\nk=old\nx=1\n");
    chmod(file.c_str(), 0640);
    return file;
}

// A read-only view of the folder. Root writes through permission bits, so root gets a
// read-only bind mount in a mount namespace of the child's own, which vanishes with it.
// Without root there is no such view: a folder without write permission alone no longer stops
// a write (the writable file in it is rewritten in place), so the case is skipped.
bool read_only_folder(const std::string& dir) {
    if (geteuid() != 0) return false;
    // The new mount namespace belongs to the child alone, so the mounts below end when the child
    // ends.
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Private propagation keeps the read-only bind below from spreading back into the parent's
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    // A bind mount only becomes read-only when it is remounted with MS_RDONLY.
    return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Files may not grow past 4 KiB: the new file's write fails half-way, for root as well.
bool small_file_size_limit(const std::string&) {
    // Ignored, the signal no longer kills the child at the limit; the write that crosses 4096
    // bytes fails instead, so a 10,000-byte value cannot be written out.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

class IniWriteFailure : public ::testing::TestWithParam<FailedWrite> {};

TEST_P(IniWriteFailure, LeavesEverythingAsItWas) {
    const FailedWrite& c = GetParam();
    TempDir dir;
    const std::string file = c.prepare(dir.path());
    const auto before = folder_snapshot(dir.path());
    int status = run_in_child([&] {
        // 77 marks a setup that this machine cannot do, so the case is skipped rather than failed.
        if (!c.confine(dir.path())) return 77;
        return write_profile_string("S", "k", c.value.c_str(), file.c_str());
    });
    chmod(dir.path().c_str(), 0700);
    if (status == 77) GTEST_SKIP() << "this machine can't set the case up";
    // 0 is the write's own refusal; any value above 1 means the child failed or was killed, for
    // example 142 by the alarm.
    EXPECT_EQ(status, 0) << "1: reported as written; above 1: the child failed";
    EXPECT_EQ(folder_snapshot(dir.path()), before);
}

// The name generator turns each case's name into the test's name, so names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteFailure,
    ::testing::Values(
        FailedWrite{"old_text_longer_than_16383_bytes",
                    [](const std::string& dir) {
                        // The old text itself is MAX_FILE_SIZE bytes, one more than can be loaded,
                        // so there is nothing to rebuild.
                        write_file(dir + "/settings.ini", text_of_length(MAX_FILE_SIZE, "old"));
                        return dir + "/settings.ini";
                    },
                    "new", no_confinement},
        // 14 bytes less the old value's 3 and the new value: one byte more than fits.
        FailedWrite{"new_text_does_not_fit", old_settings, std::string(MAX_FILE_SIZE - 11, 'v'), no_confinement},
        FailedWrite{"read_only_folder", old_settings, "new", read_only_folder},
        FailedWrite{"file_size_limit_hit_while_writing", old_settings, std::string(10000, 'v'), small_file_size_limit},
        FailedWrite{"folder_is_a_regular_file",
                    [](const std::string& dir) {
                        // A path through a regular file can't be opened or created, whatever the
                        // write tries.
                        write_file(dir + "/plain", "not a folder\n");
                        return dir + "/plain/settings.ini";
                    },
                    "new", no_confinement},
        FailedWrite{"target_is_a_fifo",
                    [](const std::string& dir) {
                        // Opening a fifo could wait for a reader; the child's alarm turns a wait
                        // into a failed case.
                        mkfifo((dir + "/settings.ini").c_str(), 0644);
                        return dir + "/settings.ini";
                    },
                    "new", no_confinement},
        FailedWrite{"target_is_a_folder",
                    [](const std::string& dir) {
                        mkdir((dir + "/settings.ini").c_str(), 0755);
                        return dir + "/settings.ini";
                    },
                    "new", no_confinement},
        FailedWrite{"symbolic_link_loop",
                    [](const std::string& dir) {
                        // Two links naming each other never resolve to a file.
                        symlink("b.ini", (dir + "/a.ini").c_str());
                        symlink("a.ini", (dir + "/b.ini").c_str());
                        return dir + "/a.ini";
                    },
                    "new", no_confinement},
        FailedWrite{"empty_file_name",
                    [](const std::string& dir) {
                        // settings.ini exists in the working directory, and the empty name must
                        // not reach it.
                        old_settings(dir);
                        return std::string();
                    },
                    "new", [](const std::string& dir) { return chdir(dir.c_str()) == 0; }}),
    [](const ::testing::TestParamInfo<FailedWrite>& info) { return std::string(info.param.name); });

// An existing file keeps its bits and owner whatever the umask; a new file gets 0666 less the
// umask, so 022 gives 0644 and 077 gives 0600.
TEST(IniWrite, KeepsOwnerAndPermissionBits) {
    if (geteuid() != 0) GTEST_SKIP() << "handing files to other owners needs root";
    struct Case {
        const char* what;
        bool existing;
        mode_t mode;  // of the old file
        uid_t owner;
        gid_t group;
        uid_t writer;  // who writes, with the umask below
        mode_t umask;
        mode_t expected_mode;
        uid_t expected_owner;
        gid_t expected_group;
    } cases[] = {
        {"own file", true, 0640, 0, 0, 0, 022, 0640, 0, 0},
        {"bits kept despite the umask", true, 0666, 0, 0, 0, 077, 0666, 0, 0},
        {"other owner", true, 0604, 4321, 4322, 0, 022, 0604, 4321, 4322},
        {"set-id bits with their owner", true, 06755, 4321, 4322, 0, 022, 06755, 4321, 4322},
        // The writer can't give a new file away: the file itself is rewritten, still theirs.
        {"someone else's file the writer may write", true, 0666, 4321, 4322, 65534, 022, 0666, 4321, 4322},
        {"new file, umask 022", false, 0, 0, 0, 0, 022, 0644, 0, 0},
        {"new file, umask 077", false, 0, 0, 0, 0, 077, 0600, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        chmod(dir.path().c_str(), 0777);
        const std::string file = dir.path() + "/settings.ini";
        if (c.existing) {
            write_file(file, "[S]\nk=old\n");
            ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
            ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        }
        int status = run_in_child([&] {
            // Set inside the child, so the test process keeps its own umask.
            umask(c.umask);
            // Groups and group id are dropped before the user id, since after setuid to 65534 the
            // process could no longer change its groups.
            if (c.writer != 0 && (setgroups(0, nullptr) != 0 || setgid(c.writer) != 0 || setuid(c.writer) != 0))
                return 77;
            return write_profile_string("S", "k", "new", file.c_str());
        });
        // 1 is required, so a child that could not change its identity (77) fails here too.
        ASSERT_EQ(status, 1);
        EXPECT_EQ(read_file(file), "[S]\nk=new\n");
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected_mode);
        EXPECT_EQ(st.st_uid, c.expected_owner);
        EXPECT_EQ(st.st_gid, c.expected_group);
    }
}

TEST(IniWrite, WritesThroughSymbolicLinks) {
    struct Case {
        const char* what;
        // "@" is replaced by the folder's path, making an absolute link.
        std::vector<std::pair<std::string, std::string>> links;  // name, link text ("@": folder)
        const char* write_to;                                    // relative to the folder
        bool from_inside;  // the folder is the working directory and `write_to` stays relative
        const char* real;  // the file that gets the new text
        bool real_exists;
    } cases[] = {
        {"link beside its target", {{"settings.ini", "real.ini"}}, "settings.ini", false, "real.ini", true},
        {"link into a subfolder", {{"settings.ini", "sub/real.ini"}}, "settings.ini", false, "sub/real.ini", true},
        {"relative to the link's own folder",
         {{"sub/settings.ini", "../real.ini"}},
         "sub/settings.ini",
         false,
         "real.ini",
         true},
        {"chain of links",
         {{"mid.ini", "real.ini"}, {"settings.ini", "mid.ini"}},
         "settings.ini",
         false,
         "real.ini",
         true},
        {"absolute link", {{"settings.ini", "@/sub/real.ini"}}, "settings.ini", false, "sub/real.ini", true},
        {"relative name from the working directory",
         {{"settings.ini", "sub/real.ini"}},
         "settings.ini",
         true,
         "sub/real.ini",
         true},
        {"link to a missing file", {{"settings.ini", "sub/fresh.ini"}}, "settings.ini", false, "sub/fresh.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        mkdir((dir.path() + "/sub").c_str(), 0755);
        const std::string real = dir.path() + "/" + c.real;
        if (c.real_exists) {
            write_file(real, "[S]\nk=old\n");
            // 0604 is not what a new file would get from a usual umask, so the check below shows
            // that the real file kept its bits.
            chmod(real.c_str(), 0604);
        }
        for (const auto& link : c.links) {
            std::string text = link.second;
            // Links are made in order, so in "chain of links" mid.ini is linked before
            // settings.ini links to it.
            if (text[0] == '@') text = dir.path() + text.substr(1);
            ASSERT_EQ(symlink(text.c_str(), (dir.path() + "/" + link.first).c_str()), 0);
        }
        // Taken after the links exist, so the only expected change is the real file's entry.
        auto expected = folder_snapshot(dir.path());
        {
            std::optional<WorkingDirectory> inside;
            // From inside, the name stays relative and resolves against the working directory.
            if (c.from_inside) inside.emplace(dir.path());
            const std::string name = c.from_inside ? c.write_to : dir.path() + "/" + c.write_to;
            EXPECT_EQ(write_profile_string("S", "k", "new", name.c_str()), 1);
        }
        struct stat st;
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        char mode[8];
        // The mode is read back rather than assumed, because a file created through a link to a
        // missing target gets its bits from the umask.
        std::snprintf(mode, sizeof(mode), "%04o", st.st_mode & 07777u);
        if (c.real_exists) {
            EXPECT_STREQ(mode, "0604");
        }
        // Links untouched, the real file rewritten, nothing else left behind.
        expected[c.real] = "file "s + mode + " [S]\nk=new\n";
        EXPECT_EQ(folder_snapshot(dir.path()), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Preconditions

TEST(IniPreconditionsDeathTest, StopWithTheConditionText) {
    char value[8];
    // Zero-filled, so the parse cases get a valid empty text and fail only on the argument under
    // test.
    char buf[MAX_FILE_SIZE] = {0};
    int n = 0, p[6];
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* condition;
    } cases[] = {
        {"load without a file", [&] { load_ini_file(nullptr, buf, &n); }, "file !=NULL"},
        {"load without a buffer", [&] { load_ini_file("x.ini", nullptr, &n); }, "buf !=NULL"},
        {"parse without a text", [&] { parse_file("S", "k", nullptr, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]); },
         "buf!=NULL"},
        {"parse without a section", [&] { parse_file(nullptr, "k", buf, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]); },
         "section != NULL && strlen(section)"},
        {"parse with an empty section", [&] { parse_file("", "k", buf, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]); },
         "section != NULL && strlen(section)"},
        {"parse without a key", [&] { parse_file("S", nullptr, buf, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]); },
         "key != NULL && strlen(key)"},
        {"parse with an empty key", [&] { parse_file("S", "", buf, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]); },
         "key != NULL && strlen(key)"},
        {"read without a section", [&] { read_profile_string(nullptr, "k", value, 8, "", "f"); },
         "section != NULL && strlen(section)"},
        {"read with an empty key", [&] { read_profile_string("S", "", value, 8, "", "f"); },
         "key != NULL && strlen(key)"},
        {"read without a value area", [&] { read_profile_string("S", "k", nullptr, 8, "", "f"); }, "value != NULL"},
        {"read into size 0", [&] { read_profile_string("S", "k", value, 0, "", "f"); }, "size > 0"},
        {"read without a file", [&] { read_profile_string("S", "k", value, 8, "", nullptr); },
         "file !=NULL &&strlen(key)"},
        {"read a number from an empty section", [&] { read_profile_int("", "k", 0, "f"); },
         "section != NULL && strlen(section)"},
        {"write without a section", [&] { write_profile_string(nullptr, "k", "v", "f"); },
         "section != NULL && strlen(section)"},
        {"write without a key", [&] { write_profile_string("S", nullptr, "v", "f"); }, "key != NULL && strlen(key)"},
        {"write without a value", [&] { write_profile_string("S", "k", nullptr, "f"); }, "value != NULL"},
        {"write without a file", [&] { write_profile_string("S", "k", "v", nullptr); }, "file !=NULL &&strlen(key)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The condition appears in the assertion message between a backtick and a quote; it
        // contains characters such as '(' and '!', so it is matched literally through
        // literal_regex.
        EXPECT_DEATH(c.call(), "Assertion `" + literal_regex(c.condition) + "' failed");
    }
}

}  // namespace
