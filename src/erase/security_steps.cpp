// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/erase/security_steps.h>

#include <cstring>

#include <morrowkeep/device/command_outcome.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

// The password sector: word 0 bit 0 names the master password, bit 1 asks for an enhanced erase;
// the password in words 1 to 16.
struct Sector {
    unsigned char bytes[512] = {};
    Sector(const SecurityPassword& password, bool enhanced) {
        bytes[0] = static_cast<unsigned char>((password.master ? 0x01 : 0x00) | (enhanced ? 0x02 : 0x00));
        std::memcpy(bytes + 2, password.bytes.data(), password.bytes.size() < 32 ? password.bytes.size() : 32);
    }
    ~Sector() {
        volatile unsigned char* v = bytes;
        for (size_t i = 0; i < sizeof bytes; ++i) v[i] = 0;
    }
};

// Sends one command; on failure records it in `out` and returns false.
template <typename Send>
bool step(SecurityOutcome* out, const char* name, Send send) {
    clear_last_command_outcome();
    if (send()) return true;
    const CommandOutcome& o = last_command_outcome();
    out->ok = false;
    out->failed_command = name;
    out->reason = command_outcome_reason(o);
    if (out->reason.empty()) out->reason = "the command failed";
    out->timed_out = o.category == CommandCategory::TimedOut;
    return false;
}

// DISABLE PASSWORD after a failure: only the drive's acceptance counts as removed.
void take_password_off(int fd, SecurityOutcome* out, Sector& sector) {
    clear_last_command_outcome();
    out->password = SecurityDisablePassword(fd, sector.bytes) ? PasswordState::Removed : PasswordState::Kept;
}

}  // namespace

SecurityOutcome security_erase_steps(int fd, const SecurityPassword& password, bool set_first, bool enhanced,
                                     unsigned erase_timeout_ms) {
    SecurityOutcome out;
    Sector sector(password, enhanced);
    if (set_first) {
        // SET PASSWORD takes the user password without the erase bits.
        Sector plain(SecurityPassword{password.bytes, false}, false);
        if (!step(&out, "SECURITY SET PASSWORD", [&] { return SecuritySetPassword(fd, plain.bytes); })) {
            out.password = out.timed_out ? PasswordState::Unknown : PasswordState::None;
            return out;
        }
        out.password_set_here = true;
    }
    if (!step(&out, "SECURITY ERASE PREPARE", [&] { return SecurityErasePrepare(fd, nullptr); }) ||
        !step(&out, "SECURITY ERASE UNIT",
              [&] { return SecurityEraseUnitTimeout(fd, sector.bytes, erase_timeout_ms); })) {
        out.password = PasswordState::Kept;
        // A drive still erasing refuses everything else; asking it would prove nothing.
        if (set_first && !out.timed_out) {
            Sector plain(SecurityPassword{password.bytes, false}, false);
            take_password_off(fd, &out, plain);
        }
        return out;
    }
    out.ok = true;
    out.password = PasswordState::Removed;  // a completed ERASE UNIT leaves no password
    return out;
}

SecurityOutcome security_unlock_steps(int fd, const SecurityPassword& password) {
    SecurityOutcome out;
    Sector sector(password, false);
    out.ok = step(&out, "SECURITY UNLOCK", [&] { return SecurityUnlock(fd, sector.bytes); });
    return out;
}

SecurityOutcome security_disable_steps(int fd, const SecurityPassword& password, bool locked) {
    SecurityOutcome out;
    Sector sector(password, false);
    if (locked && !step(&out, "SECURITY UNLOCK", [&] { return SecurityUnlock(fd, sector.bytes); })) return out;
    if (!step(&out, "SECURITY DISABLE PASSWORD", [&] { return SecurityDisablePassword(fd, sector.bytes); })) return out;
    out.ok = true;
    out.password = PasswordState::Removed;
    return out;
}

const char* password_state_name(PasswordState state) {
    switch (state) {
        case PasswordState::Removed: return "removed";
        case PasswordState::Kept: return "kept";
        case PasswordState::None: return "none";
        default: return "unknown";
    }
}
