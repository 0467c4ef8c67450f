// SANITIZE DEVICE: CRYPTO SCRAMBLE EXT (the drive changes its data key, so every sector reads
// back as noise), BLOCK ERASE EXT where block-erase-feature says the drive has it (IDENTIFY word
// 59 bit 15; every sector reads zero), and SANITIZE STATUS EXT. Without sanitize-feature (word 59
// bit 12, as on the real-kernel tier's emulated disk) the drive aborts them all; without
// crypto-scramble-feature (bit 13) it aborts CRYPTO SCRAMBLE EXT. A sanitize runs sanitize-seconds
// of virtual time in the background (0: done at once): while it runs the drive aborts every
// command but IDENTIFY DEVICE and SANITIZE STATUS EXT, which reports its progress in LBA 15:0, and
// fails every write; it ends completed without error (COUNT bit 15) or, with sanitize-fails,
// failed (STATUS EXT is then aborted, the reason in LBA 7:0) until the next sanitize. With
// sanitize-unreported the drive carries a sanitize out at once without reporting it: the status
// goes on telling what it told before.
#include <cstdint>

#include "sim/model/features.h"
#include "sim/model/storage.h"

namespace sim {

namespace {

const uint8_t kSanitize = 0xB4;
const uint16_t kStatusExt = 0x0000;
const uint16_t kCryptoScrambleExt = 0x0011;
const uint16_t kBlockEraseExt = 0x0012;
const uint64_t kCryptoSignature = 0x43727970;  // "Cryp"
const uint64_t kBlockSignature = 0x426B4572;   // "BkEr"

bool valid_state(const std::string& v) { return v == "none" || v == "running" || v == "completed" || v == "failed"; }

const char* sanitize_name_of(const Drive&, const AtaCommand& cmd) {
    if (cmd.command != kSanitize) return nullptr;
    switch (cmd.feature) {
        case kStatusExt: return "sanitize-status-ext";
        case kCryptoScrambleExt: return "crypto-scramble-ext";
        case kBlockEraseExt: return "block-erase-ext";
        default: return nullptr;
    }
}

}  // namespace

// A running sanitize ends once its time has passed.
void settle_sanitize(Machine& m, Drive& d) {
    if (d.get(Key::SanitizeState) != "running") return;
    if (static_cast<long long>(m.now()) < d.num(Key::SanitizeStartedAt) + d.num(Key::SanitizeSeconds)) return;
    d.set(Key::SanitizeState, d.flag(Key::SanitizeFails) ? "failed" : "completed");
}

namespace {

void scramble(Drive& d) {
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

void start(Machine& m, Drive& d, const AtaCommand& cmd, AtaReply& reply, uint64_t signature, bool block) {
    if (cmd.len != 0 || (cmd.lba & 0xFFFFFFFF) != signature || d.flag(Key::Locked)) return reply.abort();
    if (block ? !d.flag(Key::BlockEraseFeature) : !d.flag(Key::CryptoScrambleFeature)) return reply.abort();
    if (d.get(Key::SanitizeState) == "running") return reply.abort();
    if (block) {
        d.set_num(Key::BlockErases, d.num(Key::BlockErases) + 1);
        zero_storage(d);
    } else {
        scramble(d);
    }
    if (d.flag(Key::SanitizeUnreported)) return;
    d.set(Key::SanitizeState, "running");
    d.set_num(Key::SanitizeStartedAt, static_cast<long long>(m.now()));
    settle_sanitize(m, d);
}

void status(Machine& m, Drive& d, AtaReply& reply) {
    settle_sanitize(m, d);
    const std::string& state = d.get(Key::SanitizeState);
    reply.count = 0;
    reply.lba = 0;
    if (state == "failed") {
        reply.abort();
        reply.lba = 0x01;  // sanitize command unsuccessful
        return;
    }
    if (state == "completed") reply.count = 0x8000;
    if (state == "running") {
        long long total = d.num(Key::SanitizeSeconds);
        long long done = static_cast<long long>(m.now()) - d.num(Key::SanitizeStartedAt);
        reply.count = 0x4000;
        reply.lba = total > 0 ? static_cast<uint64_t>(done * 0xFFFF / total) : 0;
    }
}

void run_sanitize(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    if (!d.flag(Key::SanitizeFeature)) return reply.abort();
    switch (cmd.feature) {
        case kStatusExt: return status(m, d, reply);
        case kCryptoScrambleExt: return start(m, d, cmd, reply, kCryptoSignature, false);
        case kBlockEraseExt: return start(m, d, cmd, reply, kBlockSignature, true);
        default: return reply.abort();
    }
}

}  // namespace

bool sanitize_refuses(Machine& m, Drive& d, const AtaCommand& cmd) {
    if (d.kind != Kind::Sata) return false;
    settle_sanitize(m, d);
    if (d.get(Key::SanitizeState) != "running") return false;
    return cmd.command != 0xEC && cmd.command != kSanitize;
}

bool busy_erasing(Machine& m, Drive& d) {
    if (d.kind != Kind::Sata) return false;
    settle_sanitize(m, d);
    return d.get(Key::SanitizeState) == "running" || still_erasing(m, d);
}

Feature sanitize_feature() {
    return Feature{
        "sanitize",
        {
            {Key::CryptoScrambles, kSata, "0", valid_uint, false, true},
            {Key::BlockErases, kSata, "0", valid_uint, false, true},
            {Key::BlockEraseFeature, kSata, "0", valid_bool, true, true},
            {Key::SanitizeFeature, kSata, "1", valid_bool, true, false},
            {Key::CryptoScrambleFeature, kSata, "1", valid_bool, true, false},
            {Key::SanitizeSeconds, kBoth, "0", valid_uint, true, true},
            {Key::SanitizeFails, kBoth, "0", valid_bool, true, true},
            {Key::SanitizeUnreported, kBoth, "0", valid_bool, true, false},
            {Key::SanitizeState, kBoth, "none", valid_state, true, true},
            {Key::SanitizeStartedAt, kBoth, "0", valid_uint, true, true},
        },
        {AtaFeature{sanitize_name_of, run_sanitize}},
        {},
    };
}

}  // namespace sim
