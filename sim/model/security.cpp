// The ATA security feature set of the simulated drive: SET PASSWORD, ERASE PREPARE, ERASE UNIT
// and DISABLE PASSWORD. The user password is kept as the hex text of its 32-byte field. A frozen
// drive aborts all four; ERASE UNIT needs an ERASE PREPARE as the command just before it and,
// once a password is set, that password; DISABLE PASSWORD needs the password set and unlocked.
// A power cycle (simctl power-cycle) locks a drive that has a password.
//
// ERASE UNIT takes erase-seconds. When that outlasts the time-out of its request the kernel ends
// the request at the time-out; the drive goes on erasing without the host, which is modelled as
// an erase that never reported its end: the storage is zero, but the password stays set (and
// the lock, if any), as after an interrupted erase.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/model/features.h"
#include "sim/model/storage.h"

namespace sim {

namespace {

enum : uint8_t { kSetPassword = 0xF1, kErasePrepare = 0xF3, kEraseUnit = 0xF4, kDisablePassword = 0xF6 };

const size_t kFieldBytes = 32;

bool valid_password(const std::string& v) {
    if (v == "none") return true;
    if (v.empty() || v.size() > 2 * kFieldBytes || v.size() % 2) return false;
    for (char c : v)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string field_hex(const uint8_t* field) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < kFieldBytes; ++i) {
        std::snprintf(b, sizeof b, "%02X", field[i]);
        s += b;
    }
    return s;
}

// The stored password as its field: shorter texts set by hand stand for zero-padded fields.
bool stored_field(const Drive& d, uint8_t out[kFieldBytes]) {
    std::memset(out, 0, kFieldBytes);
    const std::string& v = d.get(Key::Password);
    if (v.empty() || v == "none") return false;
    for (size_t i = 0; i + 1 < v.size() && i / 2 < kFieldBytes; i += 2)
        out[i / 2] = static_cast<uint8_t>(std::stoi(v.substr(i, 2), nullptr, 16));
    return true;
}

const char* name_of(const Drive&, const AtaCommand& cmd) {
    switch (cmd.command) {
        case kSetPassword: return "security-set-password";
        case kErasePrepare: return "security-erase-prepare";
        case kEraseUnit: return "security-erase-unit";
        case kDisablePassword: return "security-disable-password";
        default: return nullptr;
    }
}

// Every password sector received, in order, for tests that compare what the steps carried.
void keep_sector(Drive& d, const AtaCommand& cmd) {
    if (!transfers(cmd, true, 512)) return;
    std::vector<uint8_t>& kept = d.blob("security-sectors");
    kept.insert(kept.end(), cmd.data, cmd.data + 512);
}

void set_password(Drive& d, const AtaCommand& cmd, AtaReply& reply) {
    keep_sector(d, cmd);
    if (!transfers(cmd, true, 512) || d.get(Key::Frozen) == "1" || d.get(Key::Locked) == "1") return reply.abort();
    // Word 0 bit 0 selects the master password, which this drive does not keep.
    if (cmd.data[0] & 0x01) return;
    d.set(Key::Password, field_hex(cmd.data + 2));
}

void erase_prepare(Drive& d, const AtaCommand& cmd, AtaReply& reply) {
    if (cmd.len != 0 || d.get(Key::Frozen) == "1") return reply.abort();
    d.set_num(Key::PreparedAt, d.num(Key::Commands));
}

void erase_unit(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    bool prepared = d.num(Key::PreparedAt) == d.num(Key::Commands) - 1;
    d.set_num(Key::PreparedAt, -1);
    keep_sector(d, cmd);
    if (!transfers(cmd, true, 512) || d.get(Key::Frozen) == "1" || !prepared) return reply.abort();
    uint8_t field[kFieldBytes];
    if (stored_field(d, field) && std::memcmp(field, cmd.data + 2, kFieldBytes) != 0) return reply.abort();
    zero_storage(d);
    if (!take_time(m, cmd, d.num(Key::EraseSeconds))) return;
    d.set(Key::Password, "none");
    d.set(Key::Locked, "0");
}

void disable_password(Drive& d, const AtaCommand& cmd, AtaReply& reply) {
    keep_sector(d, cmd);
    if (!transfers(cmd, true, 512) || d.flag(Key::Frozen) || d.flag(Key::Locked) || (cmd.data[0] & 0x01))
        return reply.abort();
    uint8_t field[kFieldBytes];
    if (!stored_field(d, field) || std::memcmp(field, cmd.data + 2, kFieldBytes) != 0) return reply.abort();
    d.set(Key::Password, "none");
}

void run(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    // Without the feature set (as on the real-kernel tier's emulated disk) every command is unknown.
    if (!d.flag(Key::SecurityFeature)) return reply.abort();
    switch (cmd.command) {
        case kSetPassword: return set_password(d, cmd, reply);
        case kErasePrepare: return erase_prepare(d, cmd, reply);
        case kEraseUnit: return erase_unit(m, d, cmd, reply);
        case kDisablePassword: return disable_password(d, cmd, reply);
        default: return reply.abort();
    }
}

}  // namespace

void power_cycle(Drive& d) {
    if (d.kind != Kind::Sata) return;
    d.set_num(Key::PowerCycles, d.num(Key::PowerCycles) + 1);
    d.set_num(Key::PreparedAt, -1);
    if (d.get(Key::Password) != "none") d.set(Key::Locked, "1");
}

Feature security_feature() {
    return Feature{
        "security",
        {
            {Key::SecurityFeature, kSata, "1", valid_bool, true, true},
            {Key::Password, kSata, "none", valid_password, true, true},
            {Key::Locked, kSata, "0", valid_bool, true, true},
            {Key::EraseSeconds, kSata, "2", valid_uint, true, true},
            {Key::PreparedAt, kSata, "-1", nullptr, false, false},
        },
        {AtaFeature{name_of, run}},
        {},
    };
}

}  // namespace sim
