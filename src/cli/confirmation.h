// The backup confirmation: one word read from standard input.
#pragma once

#include <cstddef>
#include <cstdio>

// Skips leading white space and reads one word into `answer` (`size` bytes with its NUL).
// False, with `answer` empty, when the input ends before a word, the word does not fit or it
// holds a NUL byte.
bool read_confirmation_word(std::FILE* in, char* answer, size_t size);

// Only these two words confirm.
bool confirms(const char* answer);
