// The library rows of the real-kernel tier, run on a simulated drive made like the tier's emulated
// disk: its size, and the commands that disk lacks (security feature set, sanitize, DOWNLOAD
// MICROCODE) made to fail. The same operations print what the tier expects, after the same sed.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "erase_fixture.h"
#include "kernel/guest/library_ops.h"
#include "support/kernel_tier.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

class KernelTierLibrary : public EraseDrive {};

TEST_F(KernelTierLibrary, RowsPrintWhatTheKernelTierExpects) {
    const std::string sectors = kernel_tier_device_setting("SATA_SECTORS");
    struct Case {
        const char* row;
        const char* operation;
        Keys keys;
    };
    // Every library row but the content check, which reads a real device with read(2).
    const Case cases[] = {
        {"library-total-lba", "total-lba", {}},
        {"library-smart-read-data", "smart-read-data", {}},
        {"library-crypto-scramble-ext16", "crypto-scramble-ext16", {{"fail", "crypto-scramble-ext"}}},
        {"library-write-microcode", "write-microcode", {{"fail", "download-microcode"}}},
        {"library-security-erase", "security-erase", {{"security-feature", "0"}}},
        {"library-full-erase", "full-erase", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::vector<std::string> words = kernel_tier_row(c.row);
        ASSERT_EQ(words.size(), 7u) << "no such row in cases.sh";
        EXPECT_EQ(words[4] + " " + words[5] + " " + words[6],
                  std::string("mk-library-check ") + c.operation + " /dev/sda");
        Keys keys = c.keys;
        keys.emplace_back("sectors", sectors);
        Fresh(keys);
        auto [status, out] = Transcript([&] { return library_ops::run(c.operation, fd_); });
        EXPECT_EQ(std::to_string(status), words[2]);
        EXPECT_EQ(kernel_tier_filtered(c.row, out), kernel_tier_file("expected/" + std::string(c.row) + ".out"));
        TearDown();
    }
}

// The tier's image rows: the overwrite leaves only FFh bytes; nothing before it wrote.
TEST_F(KernelTierLibrary, FullEraseLeavesOnlyFFBytes) {
    Fresh({{"sectors", kernel_tier_device_setting("SATA_SECTORS")}});
    const std::vector<uint8_t> before = sim::storage_area(*drive_);
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](uint8_t b) { return b == 0x00; }));
    Transcript([&] { return library_ops::run("full-erase", fd_); });
    const std::vector<uint8_t>& after = sim::storage_area(*drive_);
    EXPECT_EQ(after.size(), std::stoull(kernel_tier_device_setting("SATA_SECTORS")) * 512);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace
