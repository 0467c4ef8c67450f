#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "firmware/setting_file_decode.h"
#include "support/files.h"
#include "support/process.h"

using namespace std::string_literals;

namespace {

// What the encoder does: byte i gains i modulo 256.
std::string encode(const std::string& plain) {
    std::string encoded = plain;
    for (size_t i = 0; i < encoded.size(); ++i)
        encoded[i] = static_cast<char>(static_cast<unsigned char>(encoded[i]) + (i % 256));
    return encoded;
}

std::string ramp(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// Every byte value, at positions past the first 256 as well.
std::string varied(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

TEST(SettingsDecode, WritesThePlainCopyOrNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> encoded;  // Setting.BIN; none: missing
        std::optional<std::string> old_tmp;  // Setting.tmp before the call; none: missing
        bool bin_is_folder;
        bool tmp_is_folder;
        int result;
        std::string out;
        std::string decoded;  // Setting.tmp afterwards, when the result is 1
    } cases[] = {
        {"empty file", ""s, std::nullopt, false, false, 1, "", ""},
        {"ramp past position 255", ramp(600), std::nullopt, false, false, 1, "",
         std::string(600, '\0')},
        {"zero byte at position 1", "\0\0"s, std::nullopt, false, false, 1, "", "\0\xFF"s},
        {"every byte value", encode(varied(1000)), std::nullopt, false, false, 1, "",
         varied(1000)},
        {"longer Setting.tmp truncated", encode("[IDTable]\nfwVer=AB12\n"),
         "an older and much longer decoded copy\n"s, false, false, 1, "",
         "[IDTable]\nfwVer=AB12\n"},
        {"missing Setting.BIN", std::nullopt, std::nullopt, false, false, 0,
         "Can't find Setting file\n", ""},
        {"missing Setting.BIN, Setting.tmp kept", std::nullopt, "keep me\n"s, false, false, 0,
         "Can't find Setting file\n", ""},
        {"Setting.BIN is a folder", std::nullopt, "keep me\n"s, true, false, 0,
         "Can't find Setting file\n", ""},
        {"Setting.tmp can't be created", encode("[S]\nk=v\n"), std::nullopt, false, true, 0, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WorkingDirectory inside(dir.path());
        if (c.encoded) write_file("Setting.BIN", *c.encoded);
        if (c.bin_is_folder) {
            ASSERT_EQ(mkdir("Setting.BIN", 0755), 0);
        }
        if (c.old_tmp) write_file("Setting.tmp", *c.old_tmp);
        if (c.tmp_is_folder) {
            ASSERT_EQ(mkdir("Setting.tmp", 0755), 0);
        }
        auto before = folder_snapshot(".");

        testing::internal::CaptureStdout();
        int result = DecodedIni();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(result, c.result);

        auto after = folder_snapshot(".");
        if (c.result == 1) {
            EXPECT_EQ(read_file("Setting.tmp"), c.decoded);
            before.erase("Setting.tmp");
            after.erase("Setting.tmp");
        }
        EXPECT_EQ(after, before);
    }
}

}  // namespace
