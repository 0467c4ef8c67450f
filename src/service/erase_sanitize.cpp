// SPDX-License-Identifier: Apache-2.0
// erase crypto-scramble | block-erase: SANITIZE DEVICE started, then SANITIZE STATUS EXT polled
// until the drive says the sanitize completed without error, or that it failed. `--no-wait`
// returns once the drive has accepted the start; `erase status` reports on one under way.
#include <cstdio>
#include <string>

#include "device/ata_return.h"
#include <morrowkeep/device/command_outcome.h>
#include "service/commands.h"
#include "service/device_open.h"
#include "service/erase_sanitize.h"
#include "service/exit_status.h"
#include "service/guard.h"
#include "service/interrupt.h"
#include "service/nvme_erase.h"
#include "service/progress_lines.h"
#include "service/sata_device.h"
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

const unsigned kPollSeconds = 5;

enum : uint16_t { kCompletedWithoutError = 0x8000, kInProgress = 0x4000 };

using Status = SanitizeProgress;

Status read_status(int fd) {
    Status s;
    AtaReturnRegisters r;
    clear_last_command_outcome();
    s.read = SanitizeStatusExt16(fd, &r);
    if (!s.read) {
        s.drive_error = last_command_outcome().category == CommandCategory::DriveError;
        s.reason = command_outcome_reason(last_command_outcome());
        if (s.reason.empty()) s.reason = "the command failed";
        return s;
    }
    s.in_progress = (r.count & kInProgress) != 0;
    s.completed = (r.count & kCompletedWithoutError) != 0;
    s.percent = static_cast<unsigned>((r.lba & 0xFFFF) * 100 / 0xFFFF);
    return s;
}

}  // namespace

void put_sanitize_status(nlohmann::json& j, const SanitizeProgress& s) {
    j["sanitize_state"] = !s.read || s.failed ? "failed"
                          : s.in_progress     ? "in progress"
                          : s.completed       ? "completed"
                                              : "none";
    if (s.read && s.in_progress) j["progress_percent"] = s.percent;
}

SanitizeProgress poll_sanitize(const Options& o, const char* operation, const std::function<SanitizeProgress()>& read) {
    SanitizeProgress s;
    Progress progress(o, operation);
    for (;;) {
        s = read();
        if (!s.read || !s.in_progress) break;
        progress.show(s.percent);
        sys_sleep(kPollSeconds);
    }
    if (s.read && s.completed) progress.show(100);
    return s;
}

int sanitize_started(Output& out, const char* operation, const std::string& path) {
    nlohmann::json& j = out.doc();
    j["succeeded"] = true;
    j["completed"] = false;
    out.text(
        "%s: started; the drive sanitizes in the background and is not done yet.\n"
        "Follow it with: morrowkeep-service erase status %s\n",
        operation, path.c_str());
    return service_exit::kExitOk;
}

int sanitize(const Options& o, Device& d, Output& out, bool block) {
    nlohmann::json& j = out.doc();
    const char* operation = block ? "block erase" : "crypto scramble";
    const char* command = block ? "BLOCK ERASE EXT" : "CRYPTO SCRAMBLE EXT";
    j["method"] = "sanitize";
    j["technique"] = block ? "block erase" : "crypto scramble";
    // IDENTIFY word 59 bit 15: BLOCK ERASE EXT supported.
    if (block && !(d.ata.word(59) & 0x8000)) {
        out.error(d.path + " does not support BLOCK ERASE EXT (IDENTIFY word 59); nothing was sent");
        return service_exit::kExitFailed;
    }
    std::string what = std::string(command) +
                       (block ? ": the drive erases every block" : ": the drive changes its data key") +
                       "; every byte on the drive is lost";
    if (!guard_allows(o.yes, d, what, out)) return service_exit::kExitGuard;

    UninterruptibleSection section(block ? "block erase" : "crypto scramble");
    clear_last_command_outcome();
    bool started = block ? BlockEraseExt16(d.fd, nullptr) : CryptoScrambleExt16(d.fd, nullptr);
    j["library_result"] = started ? 0 : 10;
    if (!started) {
        j["succeeded"] = false;
        j["failed_command"] = std::string("SANITIZE ") + command;
        j["reason"] = command_outcome_reason(last_command_outcome());
        out.error(std::string(operation) + " failed: SANITIZE " + command + ": " + j["reason"].get<std::string>());
        return service_exit::kExitFailed;
    }
    j["started"] = true;
    if (o.no_wait) return sanitize_started(out, operation, d.path);
    Status s = poll_sanitize(o, operation, [&] { return read_status(d.fd); });
    put_sanitize_status(j, s);
    j["completed"] = s.read && s.completed;
    j["succeeded"] = s.read && s.completed;
    if (s.read && s.completed) {
        out.text("%s: done; the drive reports the sanitize completed without error\n", operation);
        return service_exit::kExitOk;
    }
    j["failed_command"] = "SANITIZE STATUS EXT";
    j["reason"] = s.read ? "the drive reports no sanitize completed without error" : s.reason;
    out.error(std::string(operation) + " failed: " +
              (s.read ? "the drive reports no sanitize completed without error"
                      : "SANITIZE STATUS EXT: " + s.reason +
                            (s.drive_error ? " (the drive reports the sanitize failed)"
                                           : " (the sanitize may still be running: erase status tells)")));
    return service_exit::kExitFailed;
}

int run_erase_status(const Options& o, Output& out) {
    const std::string& path = o.devices.front();
    if (names_nvme_device(path)) return run_nvme_erase_status(o, out);
    Device d;
    int opened = open_sata_device(o, &d, out);
    if (opened != service_exit::kExitOk) return opened;
    nlohmann::json& j = out.doc();
    j["device"] = identity_json(d);
    Status s = read_status(d.fd);
    close_device(&d);
    put_sanitize_status(j, s);
    if (!s.read) {
        j["reason"] = s.reason;
        out.error("SANITIZE STATUS EXT: " + s.reason + " (a failed sanitize, or a drive without the sanitize feature)");
        return service_exit::kExitFailed;
    }
    if (s.in_progress)
        out.text("%s: sanitize in progress, %u%%\n", path.c_str(), s.percent);
    else
        out.text("%s: %s\n", path.c_str(),
                 s.completed ? "the last sanitize completed without error" : "no sanitize under way");
    return service_exit::kExitOk;
}
