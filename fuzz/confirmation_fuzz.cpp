// The backup confirmation on arbitrary standard input: only the word y or Y, alone, confirms,
// and nothing is written past the answer's 128 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/confirmation.h"

namespace {

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// What the input answers, worked out without the reader: the first word, byte for byte.
bool expected_confirmation(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size && blank(data[at])) ++at;
    size_t end = at;
    while (end < size && !blank(data[end])) ++end;
    return end - at == 1 && (data[at] == 'y' || data[at] == 'Y');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* in = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "r") : std::tmpfile();
    if (!in) return 0;
    // Exactly the utility's 128 bytes, on the heap, so that a byte past them is caught.
    char* answer = static_cast<char*>(std::malloc(128));
    const bool confirmed = read_confirmation_word(in, answer, 128) && confirms(answer);
    std::fclose(in);
    std::free(answer);
    if (confirmed != expected_confirmation(data, size)) __builtin_trap();
    return 0;
}
