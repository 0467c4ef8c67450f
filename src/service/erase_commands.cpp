// erase secure | overwrite | crypto-scramble: the erase library behind the guard, on an
// exclusively opened whole SATA drive (a partition is refused before anything is sent: each of
// these reaches, or reports on, the whole drive).
#include <cstdio>
#include <cstring>
#include <string.h>
#include <pthread.h>

#include "device/identify.h"
#include "device/library_output.h"
#include "erase/crypto_scramble.h"
#include "erase/erase_result.h"
#include "erase/settings.h"
#include "erase/full_erase.h"
#include "erase/progress_thread.h"
#include "erase/security_erase.h"
#include "service/commands.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "service/guard.h"
#include "service/interrupt.h"
#include "service/password.h"
#include "sys/sys.h"

namespace {

std::string estimate_text(const AtaIdentifyData& id) {
    unsigned minutes = id.erase_time_minutes(false);
    if (!minutes) return "the drive gives no estimate";
    return std::string("the drive estimates ") + (id.erase_time_is_lower_bound(false) ? "more than " : "") +
           std::to_string(minutes) + " min";
}

// The library's own result and its meaning, for the report.
int report_result(Output& out, const char* operation, int code) {
    out.doc()["library_result"] = code;
    out.doc()["succeeded"] = code == kEraseOk;
    if (code == kEraseOk) {
        out.text("%s: done\n", operation);
        return kExitOk;
    }
    out.error(std::string(operation) + " failed (library result " + std::to_string(code) + ")");
    return kExitFailed;
}

// The overwrite, with the library's progress bar.
int overwrite(Device& d, Output& out) {
    uint64_t last = 0;
    int code = FullErase(d.fd, &last);
    out_text(OutputLevel::Progress, "\n", 1);
    PrintEraseStatus(code);
    out_flush();
    if (code == kEraseWriteFail) out.doc()["failed_at_sector"] = last;
    return report_result(out, "overwrite", code);
}

int secure(const Options& o, Device& d, Output& out) {
    const AtaIdentifyData& id = d.ata;
    nlohmann::json& j = out.doc();
    unsigned minutes = id.erase_time_minutes(false);
    j["erase_estimate_minutes"] = minutes ? nlohmann::json(minutes) : nlohmann::json(nullptr);
    bool frozen = id.security_bit(AtaIdentifyData::kSecurityFrozen);
    j["frozen"] = frozen;
    if (!id.security_bit(AtaIdentifyData::kSecuritySupported)) {
        out.error(d.path + " does not support the ATA security feature set; nothing was sent");
        return kExitFailed;
    }
    std::string what = frozen ? "the drive is frozen: overwrite every sector with FFh (only with --allow-overwrite)"
                              : "set an ATA user password and run SECURITY ERASE UNIT: every byte on the drive is "
                                "lost (" +
                                    estimate_text(id) + ")";
    if (!guard_allows(o.yes, d, what, out)) return kExitGuard;

    if (frozen) {
        out.text(
            "%s is frozen: its security commands are refused until it is unfrozen.\n"
            "Unfreeze it by suspending and resuming the machine (e.g. systemctl suspend), or by\n"
            "unplugging and re-plugging the drive's power/data cable while the machine runs.\n",
            d.path.c_str());
        if (!o.allow_overwrite) {
            out.error(d.path + " is frozen; unfreeze it, or give --allow-overwrite to overwrite it instead");
            return kExitFailed;
        }
        j["method"] = "overwrite";
        return overwrite(d, out);
    }
    if (id.security_bit(AtaIdentifyData::kSecurityLocked))
        out.warn(d.path + " is locked: the erase needs the password the drive was locked with");

    std::string password, error;
    int status = kExitOk;
    if (!read_password(o.password_file, &password, &error, &status)) {
        out.error(error);
        return status;
    }
    std::memset(gErasePassword, 0, sizeof gErasePassword);
    std::memcpy(gErasePassword, password.data(), password.size());
    explicit_bzero(&password[0], password.size());  // not a store the compiler may drop

    j["method"] = "security-erase";
    out.text("Security erase of %s: %s.\n", d.path.c_str(), estimate_text(id).c_str());
    time_t start = sys_time();
    int code;
    {
        UninterruptibleSection section("security erase");
        bProgress_thread = true;
        pthread_t thread;
        bool waiting = sys_thread_start(&thread, ProgressThread, nullptr) == 0;
        code = DoSecurityErase(d.fd);
        bProgress_thread = false;
        if (waiting) sys_thread_join(thread);
        out_text(OutputLevel::Progress, "\n", 1);
        PrintEraseStatus(code);
        out_flush();
    }
    std::memset(gErasePassword, 0, sizeof gErasePassword);
    long long elapsed = static_cast<long long>(sys_time() - start);
    j["elapsed_seconds"] = elapsed;
    out.text("Elapsed: %lld s (estimate: %s)\n", elapsed,
             minutes ? (std::to_string(minutes) + " min").c_str() : "none");
    if (code != kEraseOk) {
        // A password the failed erase left set locks the drive at its next power cycle: the
        // document says so, not only the library's line.
        AtaIdentifyData after{};
        bool still_set = !Identify(d.fd, after.bytes) || after.security_bit(AtaIdentifyData::kSecurityEnabled);
        j["password_removed"] = !still_set;
        j["drive_will_lock"] = still_set;
        if (still_set) out.warn(d.path + " may still hold the erase password: it will lock at its next power cycle");
    }
    return report_result(out, "security erase", code);
}

}  // namespace

int run_erase(const Options& o, Output& out) {
    const std::string& path = o.devices.front();
    Device d;
    std::string error;
    if (names_nvme_device(path)) {
        out.error(o.command + " works on SATA drives; " + path + " is an NVMe device");
        return kExitUsage;
    }
    int opened = open_device(path, Access::Exclusive, &d, &error);
    if (opened != kExitOk) {
        out.error(error);
        return opened;
    }
    out.doc()["device"] = identity_json(d);
    int status;
    if (o.command == "erase secure") {
        status = secure(o, d, out);
    } else if (o.command == "erase overwrite") {
        if (!guard_allows(o.yes, d, "overwrite every sector with FFh: every byte on the drive is lost", out))
            status = kExitGuard;
        else
            status = overwrite(d, out);
    } else {
        if (!guard_allows(o.yes, d,
                          "CRYPTO SCRAMBLE EXT: the drive changes its data key; every byte on the drive is lost",
                          out)) {
            status = kExitGuard;
        } else {
            UninterruptibleSection section("crypto scramble");
            int code = DoCryptoScrambleExt(d.fd);
            status = report_result(out, "crypto scramble", code);
        }
    }
    close_device(&d);
    return status;
}
