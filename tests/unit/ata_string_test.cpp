#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/ata_string.h"

TEST(AtaString, SwapsEveryPairWithinTheLength) {
    char text[] = "aBcDxy";
    AdjustATAStringToString(text, 4);
    EXPECT_STREQ(text, "BaDcxy");
    AdjustATAStringToString(text, 4);
    EXPECT_STREQ(text, "aBcDxy");
    AdjustATAStringToString(text, 0);
    EXPECT_STREQ(text, "aBcDxy");
}
