// erase secure | overwrite | crypto-scramble | block-erase: the erase library behind the guard, on an
// exclusively opened whole SATA drive (a partition is refused before anything is sent: each of
// these reaches, or reports on, the whole drive).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string.h>
#include <pthread.h>
#include <unistd.h>

#include <morrowkeep/device/library_output.h>
#include <morrowkeep/erase/erase_result.h>
#include "erase/erasure_technique.h"
#include "erase/record_signature.h"
#include <morrowkeep/erase/settings.h>
#include <morrowkeep/erase/full_erase.h>
#include "erase/progress_thread.h"
#include <morrowkeep/erase/security_erase.h>
#include <morrowkeep/erase/security_steps.h>
#include <morrowkeep/device/identify.h>
#include "service/commands.h"
#include "service/device_open.h"
#include "service/erase_overwrite.h"
#include "service/erase_record.h"
#include "service/record_audit.h"
#include "service/erase_sanitize.h"
#include "service/exit_status.h"
#include "service/guard.h"
#include "service/interrupt.h"
#include "service/nvme_erase.h"
#include "service/password.h"
#include "service/progress_lines.h"
#include "service/sata_device.h"
#include <morrowkeep/device/library_output.h>
#include <morrowkeep/sys/sys.h>

namespace {

std::string estimate_text(const AtaIdentifyData& id) {
    unsigned minutes = id.erase_time_minutes(false);
    if (!minutes) return "the drive gives no estimate";
    return std::string("the drive estimates ") + (id.erase_time_is_lower_bound(false) ? "more than " : "") +
           std::to_string(minutes) + " min";
}

// The command to give once the drive is free again, to take the password off.
std::string disable_command(const Device& d, const Options& o) {
    return "morrowkeep-service security disable " + d.path + (o.master ? " --master" : "") +
           (o.password_file.empty() ? "" : " --password-file " + o.password_file) + " --yes-i-know-what-i-am-doing";
}

// The library's bar is drawn by the service from its value (overwrite_progress); its texts are
// dropped, and its result texts are for its own callers: the service says its own.
void overwrite_hook(OutputLevel level, const char* text, size_t length, void*) {
    if (level == OutputLevel::Failure) std::fwrite(text, 1, length, stderr);
}

void overwrite_progress(int percent, void* context) {
    static_cast<Progress*>(context)->show(static_cast<unsigned>(percent < 0 ? 0 : percent));
}

// The library's waiting message during ERASE UNIT, which gives no progress: on a terminal as it
// is, redrawn; otherwise a line a minute with the time elapsed; none with --quiet.
struct WaitingLines {
    bool quiet, terminal;
    FILE* stream;
    time_t start, last = 0;
    bool drawn = false;
};

void waiting_hook(OutputLevel level, const char* text, size_t length, void* context) {
    WaitingLines& w = *static_cast<WaitingLines*>(context);
    if (level == OutputLevel::Failure) {
        std::fwrite(text, 1, length, stderr);
        return;
    }
    if (level != OutputLevel::Progress || w.quiet) return;
    if (w.terminal) {
        std::fwrite(text, 1, length, w.stream);
        std::fflush(w.stream);
        w.drawn = true;
        return;
    }
    time_t now = sys_time();
    if (w.last && now - w.last < 60) return;
    w.last = now;
    std::fprintf(w.stream, "security erase: %lld min elapsed\n", static_cast<long long>(now - w.start) / 60);
    std::fflush(w.stream);
}

// The overwrite, its progress fit for a log, the service's own result line and --verify.
int overwrite(const Options& o, Device& d, Output& out) {
    out.doc()["method"] = "overwrite";
    out.doc()["technique"] = ErasureTechnique("overwrite", "");
    OverwriteResult result;
    {
        Progress progress(o, "overwrite");
        ScopedOutputHook hook(overwrite_hook, nullptr);
        set_progress_hook(overwrite_progress, &progress);
        OverwriteDevice(d.fd, &result.write);
        set_progress_hook(nullptr, nullptr);
    }
    std::fflush(stdout);
    if (result.write.result == kEraseOk) result.verify = verify_erasure(o, d.fd, 0xFF);
    return report_overwrite(result, d, out);
}

// What erase secure found and did on a SATA drive, filled as its checks go. The guard's decision
// is the frame's; the overwrite of a frozen drive and the read-back report themselves
// (erase_overwrite.h), and taking the password says its own failures (password.h).
struct SecureEraseResult {
    std::string path;
    std::string disable_command;  // what takes the password off once the drive is free again
    unsigned estimate_minutes = 0;
    std::string estimate;
    bool frozen = false;
    bool supported = false;  // the security feature set: locked and enabled hold
    bool locked = false, enabled = false;
    bool master = false;
    bool sent = false;  // SECURITY ERASE UNIT's sequence went out: the fields below hold
    unsigned timeout_ms = 0;
    long long elapsed_seconds = 0;
    SecurityOutcome outcome;
    std::string error;
    int status = service_exit::kExitOk;
};

void secure_failed(SecureEraseResult* r, int status, const std::string& error) {
    r->status = status;
    r->error = error;
}

// A password the drive still holds (or may hold) locks it at its next power cycle: the document
// says so, not only the text.
bool will_lock(const SecureEraseResult& r) {
    return r.sent && !r.outcome.ok &&
           (r.outcome.password == PasswordState::Kept || r.outcome.password == PasswordState::Unknown);
}

bool next_command_given(const SecureEraseResult& r) {
    return r.sent && !r.outcome.ok &&
           (r.outcome.timed_out || (r.outcome.password != PasswordState::Removed && r.outcome.password_set_here));
}

// The drive's security state and the guard: everything before a frozen drive is dealt with.
SecureEraseResult secure_checks(const Options& o, Device& d, GuardDecision& guard) {
    const AtaIdentifyData& id = d.ata;
    SecureEraseResult r;
    r.path = d.path;
    r.disable_command = disable_command(d, o);
    r.master = o.master;
    r.estimate_minutes = id.erase_time_minutes(false);
    r.estimate = estimate_text(id);
    r.frozen = id.security_bit(AtaIdentifyData::kSecurityFrozen);
    r.locked = id.security_bit(AtaIdentifyData::kSecurityLocked);
    r.enabled = id.security_bit(AtaIdentifyData::kSecurityEnabled) || r.locked;
    if (!id.security_bit(AtaIdentifyData::kSecuritySupported)) {
        secure_failed(&r, service_exit::kExitFailed,
                      d.path + " does not support the ATA security feature set; nothing was sent");
        return r;
    }
    r.supported = true;
    if (o.master && !r.enabled && !r.frozen) {
        secure_failed(&r, service_exit::kExitUsage,
                      d.path + " holds no password: --master erases a drive that has one; nothing was sent");
        return r;
    }
    std::string what = r.frozen ? "the drive is frozen: overwrite every sector with FFh (only with --allow-overwrite)"
                       : r.enabled
                           ? std::string("run SECURITY ERASE UNIT with the drive's ") + (o.master ? "master" : "user") +
                                 " password: every byte on the drive is lost (" + r.estimate + ")"
                           : "set an ATA user password and run SECURITY ERASE UNIT: every byte on the drive is "
                             "lost (" +
                                 r.estimate + ")";
    guard = guard_decide(o.yes, d, what);
    if (!guard.allowed) secure_failed(&r, service_exit::kExitGuard, "");
    return r;
}

// SECURITY ERASE UNIT with the password taken, the library's waiting message drawn live.
void run_security_erase(const Options& o, Device& d, const SecurityPassword& password, SecureEraseResult* r) {
    // The state just before the erase; unreadable, the one read when the drive was opened.
    AtaIdentifyData now = {};
    if (!Identify(d.fd, now.bytes)) now = d.ata;
    r->timeout_ms = erase_unit_timeout_ms(now, false, d.capacity_bytes / 512);
    time_t start = sys_time();
    {
        UninterruptibleSection section("security erase");
        WaitingLines lines{o.quiet, false, o.json ? stderr : stdout, start};
        lines.terminal = isatty(fileno(lines.stream)) == 1;
        {
            ScopedOutputHook hook(waiting_hook, &lines);
            bProgress_thread = true;
            pthread_t thread;
            bool waiting = sys_thread_start(&thread, ProgressThread, nullptr) == 0;
            r->outcome = security_erase_steps(d.fd, password, !r->enabled, false, r->timeout_ms);
            bProgress_thread = false;
            if (waiting) sys_thread_join(thread);
        }
        if (lines.drawn) std::fputc('\n', lines.stream);
        std::fflush(lines.stream);
    }
    r->sent = true;
    r->elapsed_seconds = static_cast<long long>(sys_time() - start);
    if (!r->outcome.ok)
        secure_failed(r, service_exit::kExitFailed,
                      "security erase failed: " + r->outcome.failed_command + ": " + r->outcome.reason +
                          (r->outcome.timed_out ? "" : sanitize_under_way_note(d)));
}

// Before anything more is sent to a frozen drive: how to unfreeze it.
void render_secure_frozen_text(const SecureEraseResult& r, Output& out) {
    out.text(
        "%s is frozen: its security commands are refused until it is unfrozen.\n"
        "Unfreeze it by suspending and resuming the machine (e.g. systemctl suspend), or by\n"
        "unplugging and re-plugging the drive's power/data cable while the machine runs.\n",
        r.path.c_str());
}

// Before the password is asked for: the drive's own password is the one to give.
void render_secure_password_text(const SecureEraseResult& r, Output& out) {
    if (r.enabled)
        out.text("%s %s a password: it is erased with the %s password given, which is not set again.\n", r.path.c_str(),
                 r.locked ? "is locked with" : "holds", r.master ? "master" : "user");
}

// Before the erase, which may take hours.
void render_secure_start_text(const SecureEraseResult& r, Output& out) {
    out.text("Security erase of %s: %s.\n", r.path.c_str(), r.estimate.c_str());
}

// The document's entries: in both modes, as the erasure record takes them.
void put_secure_json(const SecureEraseResult& r, nlohmann::json& j) {
    j["erase_estimate_minutes"] = r.estimate_minutes ? nlohmann::json(r.estimate_minutes) : nlohmann::json(nullptr);
    j["frozen"] = r.frozen;
    if (!r.supported) return;
    j["locked"] = r.locked;
    j["password_enabled"] = r.enabled;
    if (!r.sent) return;
    const SecurityOutcome& o = r.outcome;
    j["method"] = "security-erase";
    j["technique"] = ErasureTechnique("security-erase", "");
    j["elapsed_seconds"] = r.elapsed_seconds;
    j["library_result"] = o.ok ? kEraseOk : kEraseSecurityFail;
    j["succeeded"] = o.ok;
    j["password"] = password_state_name(o.password);
    if (o.ok) return;
    j["failed_command"] = o.failed_command;
    j["reason"] = o.reason;
    j["timed_out"] = o.timed_out;
    j["password_removed"] = o.password == PasswordState::Removed;
    j["drive_will_lock"] = will_lock(r);
    if (next_command_given(r)) j["next_command"] = r.disable_command;
}

void warn_will_lock(const SecureEraseResult& r, Output& out) {
    if (will_lock(r)) out.warn(r.path + " may still hold the erase password: it will lock at its next power cycle");
}

// After the erase: the time it took and the sequence's outcome, with what to do about a password
// left behind.
void render_secure_text(const SecureEraseResult& r, Output& out) {
    if (r.sent) {
        const SecurityOutcome& o = r.outcome;
        out.text("Elapsed: %lld s (estimate: %s)\n", r.elapsed_seconds,
                 r.estimate_minutes ? (std::to_string(r.estimate_minutes) + " min").c_str() : "none");
        if (o.ok) {
            out.text("security erase: done\n");
        } else {
            warn_will_lock(r, out);
            if (o.timed_out)
                out.text(
                    "%s did not end within its time-out of %u s: the drive may still be erasing, and it holds the\n"
                    "password until it ends (a power cycle before then leaves it locked). Wait for it, then run\n"
                    "  %s\n"
                    "should it still hold the password (identify shows its security state).\n",
                    o.failed_command.c_str(), r.timeout_ms / 1000, r.disable_command.c_str());
            else if (o.password == PasswordState::Removed)
                out.text("Security password removed\n");
            else if (o.password_set_here)
                out.text(
                    "Security password could NOT be removed: the drive will lock at its next power cycle. Run\n"
                    "  %s\n",
                    r.disable_command.c_str());
        }
    }
    if (!r.error.empty()) out.error(r.error);
}

void render_secure_json(const SecureEraseResult& r, Output& out) {
    put_secure_json(r, out.doc());
    warn_will_lock(r, out);
    if (!r.error.empty()) out.error(r.error);
}

int secure(const Options& o, Device& d, Output& out, GuardDecision& guard) {
    SecureEraseResult r = secure_checks(o, d, guard);
    if (r.status == service_exit::kExitOk && r.frozen) {
        render_secure_frozen_text(r, out);
        if (o.allow_overwrite) {
            put_secure_json(r, out.doc());
            return overwrite(o, d, out);
        }
        secure_failed(&r, service_exit::kExitFailed,
                      d.path + " is frozen; unfreeze it, or give --allow-overwrite to overwrite it instead");
    } else if (r.status == service_exit::kExitOk && d.ata.security_bit(AtaIdentifyData::kSecurityCountExpired)) {
        secure_failed(
            &r, service_exit::kExitFailed,
            d.path + " has refused too many wrong passwords: it takes none until it is power-cycled; nothing was sent");
    }
    if (r.status == service_exit::kExitOk) {
        render_secure_password_text(r, out);
        SecurityPassword password;
        r.status = take_security_password(o, &password, out);
        if (r.status == service_exit::kExitOk) {
            render_secure_start_text(r, out);
            run_security_erase(o, d, password, &r);
        }
        explicit_bzero(password.bytes.data(), password.bytes.size());  // not a store the compiler may drop
    }
    // The document in both modes: the erasure record takes it.
    if (out.json())
        render_secure_json(r, out);
    else {
        put_secure_json(r, out.doc());
        render_secure_text(r, out);
    }
    // A normal security erase leaves every sector 00h or every sector FFh, the drive's choice.
    if (r.sent && r.outcome.ok && !report_verification(verify_erasure(o, d.fd, -1), d.path, out))
        return service_exit::kExitFailed;
    return r.status;
}

int erase_overwrite_guarded(const Options& o, Device& d, Output& out, GuardDecision& guard) {
    guard = guard_decide(o.yes, d, "overwrite every sector with FFh: every byte on the drive is lost");
    if (!guard.allowed) return service_exit::kExitGuard;
    return overwrite(o, d, out);
}

int erase_crypto_scramble(const Options& o, Device& d, Output& out, GuardDecision& guard) {
    return sanitize(o, d, out, false, guard);
}
int erase_block_erase(const Options& o, Device& d, Output& out, GuardDecision& guard) {
    return sanitize(o, d, out, true, guard);
}
// erase sanitize on SATA: the ATA sanitize of the same technique.
int erase_sanitize_sata(const Options& o, Device& d, Output& out, GuardDecision& guard) {
    return sanitize(o, d, out, o.action == "block", guard);
}

// An erase method: it asks the guard through `guard` before it sends anything that changes the
// drive, and stops with kExitGuard on a refusal; the frame renders the decision.
using EraseMethod = int (*)(const Options&, Device&, Output&, GuardDecision& guard);

// The erasure's frame: the drive opened, the record begun, the method, the guard's decision
// rendered (its refusal is the run's error, and recorded), the record committed.
int run_erase_method(const Options& o, Output& out, EraseMethod method) {
    // erase secure and erase sanitize on NVMe: Format NVM and Sanitize, in the same frame.
    bool nvme = nvme_erase_command(o);
    Device d;
    int opened = nvme ? open_nvme_erase_device(o, &d, out) : open_sata_device(o, &d, out);
    if (opened != service_exit::kExitOk) return opened;
    std::string error;
    out.doc()["device"] = identity_json(d);
    auto record = std::make_shared<ErasureRecord>();
    RecordSetting setting;
    if (!o.record.empty() && !record_setting(o, d, &setting, out)) {
        close_device(&d);
        return service_exit::kExitConfig;
    }
    // A key that cannot sign is found before anything is sent, as a record that cannot be made.
    RecordSignature probe;
    if (!o.record.empty() && !record->begin(o.record, &error)) {
        close_device(&d);
        out.error(error);  // it says that nothing was sent
        return service_exit::kExitRejected;
    }
    if (!o.sign_key.empty() && !SignRecordBytes(o.sign_key, "", &probe, &error)) {
        close_device(&d);
        out.error(error + "; nothing was sent");
        return service_exit::kExitRejected;
    }
    time_t start = sys_time();
    GuardDecision guard;
    int status = nvme ? nvme_erase(o, d, out, guard) : method(o, d, out, guard);
    close_device(&d);
    // Shown only on a refusal, which ends the method before it prints anything of its own.
    out.json() ? render_guard_json(guard, out) : render_guard_text(guard, d, out);
    if (guard.asked && !guard.allowed) out.error(guard.refusal);
    // An erasure is a success only when the run is: one whose read-back failed is not.
    if (status != service_exit::kExitOk && out.doc().contains("succeeded")) out.doc()["succeeded"] = false;
    // The document holds what the record says; a guard stop or a refusal is recorded as well.
    if (!o.record.empty()) status = record_erasure(record, o.command, status, start, setting, o.sign_key, out);
    return status;
}

}  // namespace

int run_erase_secure(const Options& o, Output& out) {
    if (o.crypto && !nvme_erase_command(o)) {
        out.error("--crypto is for NVMe drives; on SATA use erase crypto-scramble");
        return service_exit::kExitUsage;
    }
    return run_erase_method(o, out, secure);
}
int run_erase_sanitize(const Options& o, Output& out) {
    if (o.action == "overwrite" && !nvme_erase_command(o)) {
        out.error("erase sanitize --action overwrite is for NVMe drives; on SATA use erase overwrite");
        return service_exit::kExitUsage;
    }
    return run_erase_method(o, out, erase_sanitize_sata);
}
int run_erase_overwrite(const Options& o, Output& out) { return run_erase_method(o, out, erase_overwrite_guarded); }
int run_erase_crypto_scramble(const Options& o, Output& out) { return run_erase_method(o, out, erase_crypto_scramble); }
int run_erase_block_erase(const Options& o, Output& out) { return run_erase_method(o, out, erase_block_erase); }
