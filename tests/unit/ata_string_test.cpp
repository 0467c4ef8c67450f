/*
 * Tests the ATA string helpers. AdjustATAStringToString swaps bytes in pairs within a given
 * length, and applying it twice restores the text. The trim functions remove blanks from the ends:
 * trim_right writes a terminator inside the string and touches nothing past it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <morrowkeep/device/ata_string.h>

// A length of 4 swaps bytes 0–1 and 2–3 and leaves "xy" as it was. A length of 0 changes nothing.
TEST(AtaString, SwapsEveryPairWithinTheLength) {
    char text[] = "aBcDxy";
    AdjustATAStringToString(text, 4);
    EXPECT_STREQ(text, "BaDcxy");
    AdjustATAStringToString(text, 4);
    EXPECT_STREQ(text, "aBcDxy");
    AdjustATAStringToString(text, 0);
    EXPECT_STREQ(text, "aBcDxy");
}

// One blank is always kept: "   " becomes " " and " " stays. Tabs are not trimmed. The '#' fill
// after each terminator shows that no byte past the string is written.
TEST(AtaString, TrimRight) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"abc   ", "abc"}, {"abc", "abc"}, {" ", " "},     {"x", "x"},
        {"   ", " "},      {"", ""},       {"a\t", "a\t"}, {"  ab  ", "  ab"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        std::strcpy(buffer, c.in);
        size_t len = std::strlen(c.in);
        EXPECT_EQ(trim_right(buffer), buffer);
        EXPECT_STREQ(buffer, c.out) << "[" << c.in << "]";
        for (size_t i = len + 1; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << "touched beyond the string";
    }
}

// trim_left only returns a pointer past the leading blanks. trim cuts the trailing blanks in place
// and returns that pointer. A buffer of blanks only yields an empty string while its bytes stay as
// they were.
TEST(AtaString, TrimLeftAndTrim) {
    char text[] = "  abc  ";
    EXPECT_EQ(trim_left(text), text + 2);
    EXPECT_STREQ(text, "  abc  ") << "trim_left changes nothing";
    EXPECT_EQ(trim(text), text + 2);
    EXPECT_STREQ(text, "  abc") << "leading blanks stay in the buffer";
    char plain[] = "abc";
    EXPECT_EQ(trim_left(plain), plain);
    char blanks[] = "    ";
    EXPECT_EQ(trim_left(blanks), blanks + 4);
    EXPECT_EQ(*trim(blanks), '\0');
    EXPECT_STREQ(blanks, "    ") << "a buffer of blanks only is left as it is";
}
