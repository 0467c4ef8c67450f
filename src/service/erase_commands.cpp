// erase secure | overwrite | crypto-scramble | block-erase: the erase library behind the guard, on an
// exclusively opened whole SATA drive (a partition is refused before anything is sent: each of
// these reaches, or reports on, the whole drive).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <pthread.h>
#include <unistd.h>

#include <morrowkeep/device/library_output.h>
#include <morrowkeep/erase/erase_result.h>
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

// The outcome of a security sequence: which command failed and why, and what the drive holds.
int report_security(Output& out, const Device& d, const Options& o, const char* operation, const SecurityOutcome& r,
                    unsigned timeout_ms) {
    nlohmann::json& j = out.doc();
    j["library_result"] = r.ok ? kEraseOk : kEraseSecurityFail;
    j["succeeded"] = r.ok;
    j["password"] = password_state_name(r.password);
    if (r.ok) {
        out.text("%s: done\n", operation);
        return service_exit::kExitOk;
    }
    j["failed_command"] = r.failed_command;
    j["reason"] = r.reason;
    j["timed_out"] = r.timed_out;
    // A password the drive still holds (or may hold) locks it at its next power cycle: the
    // document says so, not only the text.
    bool will_lock = r.password == PasswordState::Kept || r.password == PasswordState::Unknown;
    j["password_removed"] = r.password == PasswordState::Removed;
    j["drive_will_lock"] = will_lock;
    if (will_lock) out.warn(d.path + " may still hold the erase password: it will lock at its next power cycle");
    if (r.timed_out) {
        j["next_command"] = disable_command(d, o);
        out.text(
            "%s did not end within its time-out of %u s: the drive may still be erasing, and it holds the\n"
            "password until it ends (a power cycle before then leaves it locked). Wait for it, then run\n"
            "  %s\n"
            "should it still hold the password (identify shows its security state).\n",
            r.failed_command.c_str(), timeout_ms / 1000, disable_command(d, o).c_str());
    } else if (r.password == PasswordState::Removed) {
        out.text("Security password removed\n");
    } else if (r.password_set_here) {
        j["next_command"] = disable_command(d, o);
        out.text(
            "Security password could NOT be removed: the drive will lock at its next power cycle. Run\n"
            "  %s\n",
            disable_command(d, o).c_str());
    }
    out.error(std::string(operation) + " failed: " + r.failed_command + ": " + r.reason);
    return service_exit::kExitFailed;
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

int secure(const Options& o, Device& d, Output& out) {
    const AtaIdentifyData& id = d.ata;
    nlohmann::json& j = out.doc();
    unsigned minutes = id.erase_time_minutes(false);
    j["erase_estimate_minutes"] = minutes ? nlohmann::json(minutes) : nlohmann::json(nullptr);
    bool frozen = id.security_bit(AtaIdentifyData::kSecurityFrozen);
    bool locked = id.security_bit(AtaIdentifyData::kSecurityLocked);
    bool enabled = id.security_bit(AtaIdentifyData::kSecurityEnabled) || locked;
    j["frozen"] = frozen;
    if (!id.security_bit(AtaIdentifyData::kSecuritySupported)) {
        out.error(d.path + " does not support the ATA security feature set; nothing was sent");
        return service_exit::kExitFailed;
    }
    j["locked"] = locked;
    j["password_enabled"] = enabled;
    if (o.master && !enabled && !frozen) {
        out.error(d.path + " holds no password: --master erases a drive that has one; nothing was sent");
        return service_exit::kExitUsage;
    }
    std::string what = frozen ? "the drive is frozen: overwrite every sector with FFh (only with --allow-overwrite)"
                       : enabled
                           ? std::string("run SECURITY ERASE UNIT with the drive's ") + (o.master ? "master" : "user") +
                                 " password: every byte on the drive is lost (" + estimate_text(id) + ")"
                           : "set an ATA user password and run SECURITY ERASE UNIT: every byte on the drive is "
                             "lost (" +
                                 estimate_text(id) + ")";
    if (!guard_allows(o.yes, d, what, out)) return service_exit::kExitGuard;

    if (frozen) {
        out.text(
            "%s is frozen: its security commands are refused until it is unfrozen.\n"
            "Unfreeze it by suspending and resuming the machine (e.g. systemctl suspend), or by\n"
            "unplugging and re-plugging the drive's power/data cable while the machine runs.\n",
            d.path.c_str());
        if (!o.allow_overwrite) {
            out.error(d.path + " is frozen; unfreeze it, or give --allow-overwrite to overwrite it instead");
            return service_exit::kExitFailed;
        }
        j["method"] = "overwrite";
        return overwrite(o, d, out);
    }
    if (id.security_bit(AtaIdentifyData::kSecurityCountExpired)) {
        out.error(d.path +
                  " has refused too many wrong passwords: it takes none until it is power-cycled; nothing was sent");
        return service_exit::kExitFailed;
    }
    if (enabled)
        out.text("%s %s a password: it is erased with the %s password given, which is not set again.\n", d.path.c_str(),
                 locked ? "is locked with" : "holds", o.master ? "master" : "user");

    SecurityPassword password;
    int taken = take_security_password(o, &password, out);
    if (taken != service_exit::kExitOk) return taken;

    j["method"] = "security-erase";
    out.text("Security erase of %s: %s.\n", d.path.c_str(), estimate_text(id).c_str());
    // The state just before the erase; unreadable, the one read when the drive was opened.
    AtaIdentifyData now = {};
    if (!Identify(d.fd, now.bytes)) now = id;
    unsigned timeout_ms = erase_unit_timeout_ms(now, false, d.capacity_bytes / 512);
    time_t start = sys_time();
    SecurityOutcome result;
    {
        UninterruptibleSection section("security erase");
        WaitingLines lines{o.quiet, false, o.json ? stderr : stdout, start};
        lines.terminal = isatty(fileno(lines.stream)) == 1;
        {
            ScopedOutputHook hook(waiting_hook, &lines);
            bProgress_thread = true;
            pthread_t thread;
            bool waiting = sys_thread_start(&thread, ProgressThread, nullptr) == 0;
            result = security_erase_steps(d.fd, password, !enabled, false, timeout_ms);
            bProgress_thread = false;
            if (waiting) sys_thread_join(thread);
        }
        if (lines.drawn) std::fputc('\n', lines.stream);
        std::fflush(lines.stream);
    }
    explicit_bzero(password.bytes.data(), password.bytes.size());  // not a store the compiler may drop
    long long elapsed = static_cast<long long>(sys_time() - start);
    j["elapsed_seconds"] = elapsed;
    out.text("Elapsed: %lld s (estimate: %s)\n", elapsed,
             minutes ? (std::to_string(minutes) + " min").c_str() : "none");
    int status = report_security(out, d, o, "security erase", result, timeout_ms);
    // A normal security erase leaves every sector 00h or every sector FFh, the drive's choice.
    if (status == service_exit::kExitOk && !report_verification(verify_erasure(o, d.fd, -1), d.path, out))
        status = service_exit::kExitFailed;
    return status;
}

int erase_overwrite_guarded(const Options& o, Device& d, Output& out) {
    if (!guard_allows(o.yes, d, "overwrite every sector with FFh: every byte on the drive is lost", out))
        return service_exit::kExitGuard;
    return overwrite(o, d, out);
}

int erase_crypto_scramble(const Options& o, Device& d, Output& out) { return sanitize(o, d, out, false); }
int erase_block_erase(const Options& o, Device& d, Output& out) { return sanitize(o, d, out, true); }
// erase sanitize on SATA: the ATA sanitize of the same technique.
int erase_sanitize_sata(const Options& o, Device& d, Output& out) { return sanitize(o, d, out, o.action == "block"); }

// The erasure's frame: the drive opened, the record begun, the method, the record committed.
int run_erase_method(const Options& o, Output& out, int (*method)(const Options&, Device&, Output&)) {
    // erase secure and erase sanitize on NVMe: Format NVM and Sanitize, in the same frame.
    bool nvme = nvme_erase_command(o);
    Device d;
    int opened = nvme ? open_nvme_erase_device(o, &d, out) : open_sata_device(o, &d, out);
    if (opened != service_exit::kExitOk) return opened;
    std::string error;
    out.doc()["device"] = identity_json(d);
    ErasureRecord record;
    if (!o.record.empty() && !record.begin(o.record, &error)) {
        close_device(&d);
        out.error(error);
        return service_exit::kExitRejected;
    }
    time_t start = sys_time();
    int status = nvme ? nvme_erase(o, d, out) : method(o, d, out);
    close_device(&d);
    if (!o.record.empty()) {
        // The document holds what the record says; a guard stop or a refusal is recorded as well.
        out.doc()["command"] = o.command;
        out.doc()["record"] = ErasureRecord::build(out.doc(), status, start, sys_time());
        if (!record.commit(out.doc(), status, start, sys_time(), &error)) {
            out.error(error);
            if (status == service_exit::kExitOk) status = service_exit::kExitFailed;
        }
    }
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
