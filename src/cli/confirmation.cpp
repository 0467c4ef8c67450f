#include "cli/confirmation.h"

#include <cctype>
#include <cstring>

bool read_confirmation_word(std::FILE* in, char* answer, size_t size) {
    answer[0] = '\0';
    int c;
    do c = std::getc(in);
    while (c != EOF && std::isspace(c));
    size_t n = 0;
    while (c != EOF && !std::isspace(c)) {
        // A word too long to keep is no answer at all, rather than a cut one.
        // So is a word holding a NUL byte: as a C string it would pass for the part before it.
        if (n + 1 >= size || c == '\0') {
            answer[0] = '\0';
            return false;
        }
        answer[n++] = static_cast<char>(c);
        c = std::getc(in);
    }
    // The white space after the word stays unread.
    if (c != EOF) std::ungetc(c, in);
    answer[n] = '\0';
    return n > 0;
}

bool confirms(const char* answer) { return std::strcmp(answer, "y") == 0 || std::strcmp(answer, "Y") == 0; }
