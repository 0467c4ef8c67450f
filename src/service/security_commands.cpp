// SPDX-License-Identifier: Apache-2.0
// security unlock | disable: a drive that holds a password (left by an interrupted or timed-out
// erase, or set elsewhere) taken back into use, behind the guard, on an exclusively opened whole
// SATA drive.
#include <string.h>
#include <algorithm>
#include <string>

#include "device/identify.h"
#include "erase/security_steps.h"
#include "service/commands.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "service/guard.h"
#include "service/interrupt.h"
#include "service/password.h"
#include "service/sata_device.h"

namespace {

int security_run(const Options& o, Device& d, Output& out, bool disable) {
    const AtaIdentifyData& id = d.ata;
    nlohmann::json& j = out.doc();
    bool frozen = id.security_bit(AtaIdentifyData::kSecurityFrozen);
    bool locked = id.security_bit(AtaIdentifyData::kSecurityLocked);
    bool enabled = id.security_bit(AtaIdentifyData::kSecurityEnabled) || locked;
    j["frozen"] = frozen;
    j["locked"] = locked;
    j["password_enabled"] = enabled;
    if (!id.security_bit(AtaIdentifyData::kSecuritySupported)) {
        out.error(d.path + " does not support the ATA security feature set; nothing was sent");
        return service_exit::kExitFailed;
    }
    // Nothing to do is not a failure: the drive is already in use as it should be.
    if (disable ? !enabled : !locked) {
        j["succeeded"] = true;
        j["sent"] = false;
        out.text("%s %s; nothing was sent\n", d.path.c_str(), disable ? "holds no password" : "is not locked");
        return service_exit::kExitOk;
    }
    std::string what = disable
                           ? std::string("remove the drive's password with the ") + (o.master ? "master" : "user") +
                                 " password" + (locked ? " (unlocking it first)" : "")
                           : std::string("unlock the drive with the ") + (o.master ? "master" : "user") + " password";
    what += ": a wrong password counts against the drive's five attempts";
    if (!guard_allows(o.yes, d, what, out)) return service_exit::kExitGuard;
    if (frozen) {
        out.error(d.path +
                  " is frozen: its security commands are refused until it is unfrozen (suspend and resume the "
                  "machine, or re-plug the drive); nothing was sent");
        return service_exit::kExitFailed;
    }
    if (id.security_bit(AtaIdentifyData::kSecurityCountExpired) && locked) {
        out.error(d.path +
                  " has refused too many wrong passwords: it takes none until it is power-cycled; nothing was sent");
        return service_exit::kExitFailed;
    }

    SecurityPassword password;
    int taken = take_security_password(o, &password, out);
    if (taken != service_exit::kExitOk) return taken;
    SecurityOutcome r;
    {
        UninterruptibleSection section(disable ? "security disable" : "security unlock");
        r = disable ? security_disable_steps(d.fd, password, locked) : security_unlock_steps(d.fd, password);
    }
    explicit_bzero(password.bytes.data(), password.bytes.size());  // not a store the compiler may drop
    j["sent"] = true;
    j["succeeded"] = r.ok;
    if (disable) j["password"] = password_state_name(r.password);
    if (!r.ok) {
        j["failed_command"] = r.failed_command;
        j["reason"] = r.reason;
        j["timed_out"] = r.timed_out;
        out.error(o.command + " failed: " + r.failed_command + ": " + r.reason +
                  " (a wrong password, a drive still erasing, or one that refused too many passwords)");
        return service_exit::kExitFailed;
    }
    out.text(disable ? "%s: password removed; the drive no longer locks at power-on\n"
                     : "%s: unlocked until its next power cycle\n",
             d.path.c_str());
    return service_exit::kExitOk;
}

int run_security(const Options& o, Output& out, bool disable) {
    Device d;
    int opened = open_sata_device(o, &d, out);
    if (opened != service_exit::kExitOk) return opened;
    out.doc()["device"] = identity_json(d);
    int status = security_run(o, d, out, disable);
    close_device(&d);
    return status;
}

}  // namespace

int run_security_unlock(const Options& o, Output& out) { return run_security(o, out, false); }
int run_security_disable(const Options& o, Output& out) { return run_security(o, out, true); }
