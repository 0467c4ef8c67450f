// SPDX-License-Identifier: Apache-2.0
// security unlock | disable: a drive that holds a password (left by an interrupted or timed-out
// erase, or set elsewhere) taken back into use, behind the guard, on an exclusively opened whole
// SATA drive.
#include <string.h>
#include <algorithm>
#include <string>

#include <morrowkeep/device/identify.h>
#include <morrowkeep/erase/security_steps.h>
#include "service/commands.h"
#include "service/device_open.h"
#include "service/erase_sanitize.h"
#include "service/exit_status.h"
#include "service/guard.h"
#include "service/interrupt.h"
#include "service/password.h"
#include "service/sata_device.h"

namespace {

// What security unlock or disable found and did: the drive's security state, what the guard
// decided, the steps' outcome when they went out, or why nothing did. Opening the drive and taking
// the password say their own failures on the run's output (see sata_device.h); `error` holds every
// other failure.
struct SecurityResult {
    bool disable = false;
    bool opened = false;
    Device device;
    bool frozen = false, locked = false, enabled = false;  // hold once opened
    GuardDecision guard;
    bool finished = false;  // the run ended as it should: nothing to do, or the steps went through
    bool sent = false;      // the steps went out: outcome holds
    SecurityOutcome outcome;
    std::string error;
    int status = service_exit::kExitOk;
};

// Sets the failure of `r`; returns nothing so that a step can end with it.
void security_failed(SecurityResult* r, int status, const std::string& error) {
    r->status = status;
    r->error = error;
}

void security_steps(const Options& o, SecurityResult* r, Output& out) {
    const Device& d = r->device;
    const AtaIdentifyData& id = d.ata;
    const bool disable = r->disable;
    r->frozen = id.security_bit(AtaIdentifyData::kSecurityFrozen);
    r->locked = id.security_bit(AtaIdentifyData::kSecurityLocked);
    r->enabled = id.security_bit(AtaIdentifyData::kSecurityEnabled) || r->locked;
    if (!id.security_bit(AtaIdentifyData::kSecuritySupported))
        return security_failed(r, service_exit::kExitFailed,
                               d.path + " does not support the ATA security feature set; nothing was sent");
    // Nothing to do is not a failure: the drive is already in use as it should be.
    if (disable ? !r->enabled : !r->locked) {
        r->finished = true;
        return;
    }
    std::string what = disable
                           ? std::string("remove the drive's password with the ") + (o.master ? "master" : "user") +
                                 " password" + (r->locked ? " (unlocking it first)" : "")
                           : std::string("unlock the drive with the ") + (o.master ? "master" : "user") + " password";
    what += ": a wrong password counts against the drive's five attempts";
    r->guard = guard_decide(o.yes, d, what);
    if (!r->guard.allowed) return security_failed(r, service_exit::kExitGuard, r->guard.refusal);
    // At level maximum the master password only erases: the drive would abort UNLOCK and DISABLE
    // PASSWORD with it, and count the attempt.
    if (o.master && id.security_bit(AtaIdentifyData::kSecurityLevelMaximum))
        return security_failed(r, service_exit::kExitFailed,
                               d.path +
                                   " is at security level maximum: its master password erases the drive but "
                                   "neither unlocks it nor removes the user password; give the user password "
                                   "instead; nothing was sent");
    if (r->frozen)
        return security_failed(
            r, service_exit::kExitFailed,
            d.path +
                " is frozen: its security commands are refused until it is unfrozen (suspend and resume the "
                "machine, or re-plug the drive); nothing was sent");
    if (id.security_bit(AtaIdentifyData::kSecurityCountExpired) && r->locked)
        return security_failed(
            r, service_exit::kExitFailed,
            d.path + " has refused too many wrong passwords: it takes none until it is power-cycled; nothing was sent");

    SecurityPassword password;
    int taken = take_security_password(o, &password, out);
    if (taken != service_exit::kExitOk) {
        r->status = taken;
        return;
    }
    {
        UninterruptibleSection section(disable ? "security disable" : "security unlock");
        r->outcome = disable ? security_disable_steps(d.fd, password, r->locked)
                             : security_unlock_steps(d.fd, password);
    }
    explicit_bzero(password.bytes.data(), password.bytes.size());  // not a store the compiler may drop
    r->sent = true;
    if (!r->outcome.ok) {
        std::string sanitizing = r->outcome.timed_out ? "" : sanitize_under_way_note(d);
        return security_failed(
            r, service_exit::kExitFailed,
            o.command + " failed: " + r->outcome.failed_command + ": " + r->outcome.reason +
                (sanitizing.empty()
                     ? " (a wrong password, a drive still erasing, or one that refused too many passwords)"
                     : sanitizing));
    }
    r->finished = true;
}

SecurityResult security_command(const Options& o, Output& out, bool disable) {
    SecurityResult r;
    r.disable = disable;
    int opened = open_sata_device(o, &r.device, out);
    if (opened != service_exit::kExitOk) {
        r.status = opened;
        return r;
    }
    r.opened = true;
    security_steps(o, &r, out);
    close_device(&r.device);
    return r;
}

void render_security_text(const SecurityResult& r, Output& out) {
    render_guard_text(r.guard, r.device, out);
    if (!r.error.empty()) out.error(r.error);
    if (!r.finished) return;
    const char* path = r.device.path.c_str();
    if (!r.sent)
        out.text("%s %s; nothing was sent\n", path, r.disable ? "holds no password" : "is not locked");
    else
        out.text(r.disable ? "%s: password removed; the drive no longer locks at power-on\n"
                           : "%s: unlocked until its next power cycle\n",
                 path);
}

void render_security_json(const SecurityResult& r, Output& out) {
    nlohmann::json& j = out.doc();
    if (r.opened) {
        j["device"] = identity_json(r.device);
        j["frozen"] = r.frozen;
        j["locked"] = r.locked;
        j["password_enabled"] = r.enabled;
    }
    render_guard_json(r.guard, out);
    if (r.finished || r.sent) {
        j["sent"] = r.sent;
        j["succeeded"] = r.finished;
    }
    if (r.sent) {
        if (r.disable) j["password"] = password_state_name(r.outcome.password);
        if (!r.outcome.ok) {
            j["failed_command"] = r.outcome.failed_command;
            j["reason"] = r.outcome.reason;
            j["timed_out"] = r.outcome.timed_out;
        }
    }
    if (!r.error.empty()) out.error(r.error);
}

int run_security(const Options& o, Output& out, bool disable) {
    SecurityResult r = security_command(o, out, disable);
    out.json() ? render_security_json(r, out) : render_security_text(r, out);
    return r.status;
}

}  // namespace

int run_security_unlock(const Options& o, Output& out) { return run_security(o, out, false); }
int run_security_disable(const Options& o, Output& out) { return run_security(o, out, true); }
