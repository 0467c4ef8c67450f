// DecodedIni on arbitrary Setting.BIN contents, with whatever Setting.tmp was before: nothing,
// an older copy, a symbolic link or a folder. Input: one byte choosing that, then Setting.BIN.
// Setting.tmp ends as the decoded bytes, a link's target is never written, and a failure
// leaves the previous Setting.tmp as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <morrowkeep/firmware/setting_file_decode.h>
#include "scratch_dir.h"

namespace {

const char kVictim[] = "victim: never to be written\n";

void put(const char* name, const std::string& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string get(const char* name) {
    std::string bytes;
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return "<missing>";
    for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
    std::fclose(f);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string& scratch = fuzz_scratch::make("settings");
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    if (!quiet || size < 1) return 0;
    fuzz_scratch::Inside inside(scratch);
    unlink("Setting.tmp");
    rmdir("Setting.tmp");
    put("victim", kVictim);
    put("Setting.BIN", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    const int before = data[0] % 4;  // 0 none, 1 older copy, 2 link, 3 folder
    if (before == 1) put("Setting.tmp", "older copy");
    if (before == 2 && symlink("victim", "Setting.tmp") != 0) std::abort();
    if (before == 3 && mkdir("Setting.tmp", 0755) != 0) std::abort();

    const int result = DecodedIni();
    if (get("victim") != kVictim) __builtin_trap();
    struct stat st;
    if (before == 3) {
        if (result != 0 || lstat("Setting.tmp", &st) != 0 || !S_ISDIR(st.st_mode)) __builtin_trap();
        return 0;
    }
    if (result != 1 || lstat("Setting.tmp", &st) != 0 || !S_ISREG(st.st_mode)) __builtin_trap();
    std::string decoded = get("Setting.tmp");
    if (decoded.size() != size - 1) __builtin_trap();
    for (size_t i = 0; i < decoded.size(); ++i)
        if (static_cast<uint8_t>(decoded[i] + (i & 0xFF)) != data[1 + i]) __builtin_trap();
    return 0;
}
