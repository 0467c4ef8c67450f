// SPDX-License-Identifier: Apache-2.0
// The ATA security commands one at a time, each outcome kept: for a front end that must say
// which command failed and why, whether the drive may still be erasing, and whether it still
// holds a password. Nothing is printed here.
// Threads: on the caller's thread, one synchronous command at a time per drive; the outcome is per thread.
#pragma once

#include <cstdint>
#include <string>

#include <morrowkeep/device/identify_data.h>

struct SecurityPassword {
    std::string bytes;  // at most 32
    bool master = false;
};

// What a drive holds after a sequence, as far as the drive confirmed it.
enum class PasswordState {
    Removed,  // the drive confirmed it (a completed erase, an accepted DISABLE PASSWORD)
    Kept,     // the drive holds it: its command failed, or it was never asked to remove it
    None,     // it had none and was given none
    Unknown,  // a command that would have set it did not answer
};

struct SecurityOutcome {
    bool ok = false;
    std::string failed_command;      // "SECURITY ERASE UNIT"...; empty when ok
    std::string reason;              // why it failed, in the drive's or the kernel's terms
    bool timed_out = false;          // the failed command outlasted its time-out
    bool password_set_here = false;  // SET PASSWORD went out and was accepted
    PasswordState password = PasswordState::Kept;
};

// A security erase with `password`. When the drive has no password yet (`set_first`), a user
// password is set first and, should PREPARE or ERASE UNIT fail, taken off again with DISABLE
// PASSWORD; otherwise ERASE PREPARE and ERASE UNIT go out with the password the drive holds (user
// or master), locked or not. An ERASE UNIT that timed out is followed by nothing: the drive may
// still be erasing, and it keeps the password until it ends.
SecurityOutcome security_erase_steps(int fd, const SecurityPassword& password, bool set_first, bool enhanced,
                                     unsigned erase_timeout_ms);

// SECURITY UNLOCK, and SECURITY DISABLE PASSWORD (after an UNLOCK when `locked`).
SecurityOutcome security_unlock_steps(int fd, const SecurityPassword& password);
SecurityOutcome security_disable_steps(int fd, const SecurityPassword& password, bool locked);

// "removed", "kept", "none", "unknown": for documents.
const char* password_state_name(PasswordState state);
