// The ATA security feature set of the simulated drive: SET PASSWORD, UNLOCK, ERASE PREPARE,
// ERASE UNIT and DISABLE PASSWORD. The user and master passwords are kept as the hex text of
// their 32-byte fields. A frozen drive aborts them all; ERASE UNIT needs an ERASE PREPARE as the
// command just before it and, once a password is set, the user or the master password; UNLOCK
// and DISABLE PASSWORD take the master password only at security level high. Five wrong
// passwords since the last power cycle expire the attempt counter (IDENTIFY word 128 bit 4):
// UNLOCK and ERASE UNIT are then aborted whatever they carry. A power cycle (simctl power-cycle)
// locks a drive that has a user password and resets the counter.
//
// ERASE UNIT takes erase-seconds. When that outlasts the time-out of its request the kernel ends
// the request at the time-out; the drive goes on erasing without the host until erase-busy-until
// (virtual time): the storage is zero, the password stays set (and the lock, if any), and every
// command but IDENTIFY DEVICE is aborted until then, and every write fails. Once that time has passed the erase ends as
// one that completed (no password, unlocked); a power cycle before it interrupts it (the password stays).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/model/controller.h"
#include "sim/model/features.h"
#include "sim/model/storage.h"

namespace sim {

namespace {

enum : uint8_t {
    kSetPassword = 0xF1,
    kUnlock = 0xF2,
    kErasePrepare = 0xF3,
    kEraseUnit = 0xF4,
    kDisablePassword = 0xF6
};

const long long kAttempts = 5;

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

bool valid_level(const std::string& v) { return v == "high" || v == "maximum"; }

// The stored password as its field: shorter texts set by hand stand for zero-padded fields.
bool stored_field(const Drive& d, uint8_t out[kFieldBytes], Key key = Key::Password) {
    std::memset(out, 0, kFieldBytes);
    const std::string& v = d.get(key);
    if (v.empty() || v == "none") return false;
    for (size_t i = 0; i + 1 < v.size() && i / 2 < kFieldBytes; i += 2)
        out[i / 2] = static_cast<uint8_t>(std::stoi(v.substr(i, 2), nullptr, 16));
    return true;
}

const char* security_name_of(const Drive&, const AtaCommand& cmd) {
    switch (cmd.command) {
        case kSetPassword: return "security-set-password";
        case kUnlock: return "security-unlock";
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

bool master_named(const AtaCommand& cmd) { return (cmd.data[0] & 0x01) != 0; }

bool expired(const Drive& d) { return d.num(Key::SecurityAttempts) >= kAttempts; }

// True when the sector carries the password it names (user or master). A wrong one counts
// against the attempt counter.
bool password_matches(Drive& d, const AtaCommand& cmd) {
    uint8_t field[kFieldBytes];
    bool stored = stored_field(d, field, master_named(cmd) ? Key::MasterPassword : Key::Password);
    if (stored && std::memcmp(field, cmd.data + 2, kFieldBytes) == 0) return true;
    d.set_num(Key::SecurityAttempts, d.num(Key::SecurityAttempts) + 1);
    return false;
}

void set_password(Drive& d, const AtaCommand& cmd, AtaReply& reply) {
    keep_sector(d, cmd);
    if (!transfers(cmd, true, 512) || d.get(Key::Frozen) == "1" || d.get(Key::Locked) == "1") return reply.abort();
    if (master_named(cmd)) return d.set(Key::MasterPassword, field_hex(cmd.data + 2));
    d.set(Key::Password, field_hex(cmd.data + 2));
    d.set(Key::SecurityLevel, (cmd.data[1] & 0x01) ? "maximum" : "high");
}

void unlock(Drive& d, const AtaCommand& cmd, AtaReply& reply) {
    keep_sector(d, cmd);
    if (!transfers(cmd, true, 512) || d.flag(Key::Frozen) || expired(d)) return reply.abort();
    if (master_named(cmd) && d.get(Key::SecurityLevel) == "maximum") return reply.abort();
    if (!password_matches(d, cmd)) return reply.abort();
    d.set(Key::Locked, "0");
}

void erase_prepare(Drive& d, const AtaCommand& cmd, AtaReply& reply) {
    if (cmd.len != 0 || d.get(Key::Frozen) == "1") return reply.abort();
    d.set_num(Key::PreparedAt, d.num(Key::Commands));
}

void erase_unit(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    bool prepared = d.num(Key::PreparedAt) == d.num(Key::Commands) - 1;
    d.set_num(Key::PreparedAt, -1);
    keep_sector(d, cmd);
    if (!transfers(cmd, true, 512) || d.get(Key::Frozen) == "1" || !prepared || expired(d)) return reply.abort();
    uint8_t field[kFieldBytes];
    bool enabled = stored_field(d, field);
    if (enabled && !password_matches(d, cmd)) return reply.abort();
    zero_storage(d);
    long long seconds = d.num(Key::EraseSeconds);
    if (!take_time(m, cmd, seconds)) {
        d.set_num(Key::EraseBusyUntil, static_cast<long long>(m.now()) + seconds - cmd.timeout_ms / 1000);
        return;
    }
    d.set(Key::Password, "none");
    d.set(Key::Locked, "0");
}

void disable_password(Drive& d, const AtaCommand& cmd, AtaReply& reply) {
    keep_sector(d, cmd);
    if (!transfers(cmd, true, 512) || d.flag(Key::Frozen) || d.flag(Key::Locked)) return reply.abort();
    if (master_named(cmd) && d.get(Key::SecurityLevel) == "maximum") return reply.abort();
    uint8_t field[kFieldBytes];
    if (!stored_field(d, field) || !password_matches(d, cmd)) return reply.abort();
    d.set(Key::Password, "none");
}

void run_security(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    // Without the feature set (as on the real-kernel tier's emulated disk) every command is unknown.
    if (!d.flag(Key::SecurityFeature)) return reply.abort();
    if (still_erasing(m, d)) {
        keep_sector(d, cmd);
        return reply.abort();
    }
    switch (cmd.command) {
        case kSetPassword: return set_password(d, cmd, reply);
        case kUnlock: return unlock(d, cmd, reply);
        case kErasePrepare: return erase_prepare(d, cmd, reply);
        case kEraseUnit: return erase_unit(m, d, cmd, reply);
        case kDisablePassword: return disable_password(d, cmd, reply);
        default: return reply.abort();
    }
}

}  // namespace

bool still_erasing(Machine& m, Drive& d) {
    long long until = d.num(Key::EraseBusyUntil);
    if (!until) return false;
    if (static_cast<long long>(m.now()) < until) return true;
    d.set_num(Key::EraseBusyUntil, 0);
    d.set(Key::Password, "none");
    d.set(Key::Locked, "0");
    return false;
}

bool security_erase_refuses(Machine& m, Drive& d, const AtaCommand& cmd) {
    if (d.kind != Kind::Sata || cmd.command == 0xEC || security_name_of(d, cmd)) return false;
    return still_erasing(m, d);
}

void power_cycle(Drive& d) {
    if (d.kind != Kind::Sata) return;
    d.set_num(Key::PowerCycles, d.num(Key::PowerCycles) + 1);
    d.set_num(Key::PreparedAt, -1);
    d.set_num(Key::SecurityAttempts, 0);
    d.set_num(Key::EraseBusyUntil, 0);  // an erase under way is interrupted
    if (d.get(Key::Password) != "none") d.set(Key::Locked, "1");
    controller::start_after_power_cycle(d);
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
            {Key::MasterPassword, kSata, "none", valid_password, true, true},
            {Key::SecurityLevel, kSata, "high", valid_level, true, true},
            {Key::SecurityAttempts, kSata, "0", valid_uint, true, true},
            {Key::EraseBusyUntil, kSata, "0", valid_uint, true, true},
        },
        {AtaFeature{security_name_of, run_security}},
        {},
    };
}

}  // namespace sim
