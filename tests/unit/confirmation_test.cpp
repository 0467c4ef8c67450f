/*
 * Tests read_confirmation_word and confirms. read_from sends a string through an in-memory stdio
 * stream into an array of a given size. It then reports the result, the C string left in the
 * array, and whatever the stream still holds. Guard bytes past the array catch any write beyond
 * it, so every case checks the bounds as well as the answer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/confirmation.h"

namespace {

struct Read {
    bool ok;
    std::string word;
    std::string rest;  // what is left unread
};

Read read_from(const std::string& input, size_t size) {
    std::string copy = input;
    std::FILE* in = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "r");
    // If fmemopen yields no stream over the empty buffer, an empty temporary file is read instead,
    // so empty input still reaches the reader as end of file.
    if (!in) in = std::tmpfile();
    std::string answer(size + 8, '#');  // bytes past `size` show any write beyond the array
    Read r;
    r.ok = read_confirmation_word(in, &answer[0], size);
    EXPECT_EQ(answer.substr(size), std::string(8, '#')) << "wrote past the array";
    // c_str stops at the first NUL, so word holds what a C caller would see, not the whole array.
    r.word = answer.c_str();
    for (int c; (c = std::getc(in)) != EOF;) r.rest += static_cast<char>(c);
    std::fclose(in);
    return r;
}

TEST(ConfirmationWord, ReadsOneWordAfterWhiteSpace) {
    struct Case {
        std::string input;
        bool ok;
        std::string word;
        std::string rest;
    };
    const Case cases[] = {
        {"y\n", true, "y", "\n"},
        {"\n\n \t Yes please\n", true, "Yes", " please\n"},
        {"y", true, "y", ""},
        {"", false, "", ""},
        {" \n\t\n", false, "", ""},
        {std::string(7, 'a') + " b", true, std::string(7, 'a'), " b"},  // fills the 8-byte array
        {std::string(8, 'a') + " b", false, "", " b"},                  // one character too many
        {std::string(50, 'a'), false, "", ""},
    };
    for (const Case& c : cases) {
        Read r = read_from(c.input, 8);
        EXPECT_EQ(r.ok, c.ok) << c.input;
        EXPECT_EQ(r.word, c.word) << c.input;
        // rest is compared only for accepted words, so the stream's position after the eight-a
        // rejection is not pinned down.
        if (c.ok) {
            EXPECT_EQ(r.rest, c.rest) << c.input;
        }
    }
}

// The answer is a C string: a word holding a NUL byte must not pass for the part before it.
TEST(ConfirmationWord, AWordHoldingANulByteIsNoAnswer) {
    using namespace std::string_literals;
    const std::string inputs[] = {"y\0garbage\n"s, "Y\0\n"s, "y\0"s, "\0y\n"s, " \n y\0y\n"s, "\0"s};
    for (const std::string& input : inputs) {
        Read r = read_from(input, 128);
        EXPECT_FALSE(r.ok && confirms(r.word.c_str())) << testing::PrintToString(input);
        EXPECT_FALSE(r.ok) << testing::PrintToString(input);
        EXPECT_EQ(r.word, "") << testing::PrintToString(input);
    }
}

// A 128-byte array holds 127 characters and the terminating NUL, so a 128th character leaves no
// room and is refused.
TEST(ConfirmationWord, TheUtilitysAnswerHolds127Characters) {
    EXPECT_TRUE(read_from(std::string(127, 'y'), 128).ok);
    EXPECT_FALSE(read_from(std::string(128, 'y'), 128).ok);
}

TEST(ConfirmationWord, OnlyLowerOrUpperYConfirms) {
    for (const char* word : {"y", "Y"}) EXPECT_TRUE(confirms(word)) << word;
    for (const char* word : {"", "n", "N", "yes", "YES", "yy", "y\n", " y"}) EXPECT_FALSE(confirms(word)) << word;
}

}  // namespace
