// SANITIZE DEVICE with CRYPTO SCRAMBLE EXT: the drive changes its data key, so every sector
// reads back as noise afterwards.
#include <cstdint>

#include "sim/model/features.h"
#include "sim/model/storage.h"

namespace sim {

namespace {

const uint8_t kSanitize = 0xB4;
const uint16_t kCryptoScrambleExt = 0x0011;
const uint64_t kSignature = 0x43727970;  // "Cryp"

const char* name_of(const Drive&, const AtaCommand& cmd) {
    return cmd.command == kSanitize && cmd.feature == kCryptoScrambleExt ? "crypto-scramble-ext" : nullptr;
}

void crypto_scramble(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    if (cmd.len != 0 || (cmd.lba & 0xFFFFFFFF) != kSignature || d.get(Key::Locked) == "1") return reply.abort();
    long long n = d.num(Key::CryptoScrambles) + 1;
    d.set_num(Key::CryptoScrambles, n);
    // Noise that differs from one scramble to the next but not from one run to the next.
    uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(n);
    for (uint8_t& b : storage_area(d)) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
}

}  // namespace

Feature sanitize_feature() {
    return Feature{
        "sanitize",
        {{Key::CryptoScrambles, kSata, "0", valid_uint, false, true}},
        {AtaFeature{name_of, crypto_scramble}},
        {},
    };
}

}  // namespace sim
