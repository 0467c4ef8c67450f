#include <morrowkeep/device/ata_string.h>

#include <cstring>

void AdjustATAStringToString(char* text, unsigned long length) {
    // An odd length leaves the last byte alone: it has no partner inside the length.
    for (unsigned long i = 0; i + 1 < length; i += 2) {
        char c = text[i];
        text[i] = text[i + 1];
        text[i + 1] = c;
    }
}

char* trim_left(char* text) {
    while (*text == ' ') ++text;
    return text;
}

char* trim_right(char* text) {
    size_t len = std::strlen(text);
    // An empty string has no last character: nothing to cut, nothing outside it touched.
    while (len > 1 && text[len - 1] == ' ') text[--len] = '\0';
    return text;
}

char* trim(char* text) { return trim_right(trim_left(text)); }
