// SPDX-License-Identifier: Apache-2.0
// erase crypto-scramble | block-erase: SANITIZE DEVICE started, then SANITIZE STATUS EXT polled
// until the drive says the sanitize completed without error, or that it failed. `--no-wait`
// returns once the drive has accepted the start; `erase status` reports on one under way.
#include <cstdio>
#include <string>

#include <morrowkeep/device/command_outcome.h>
#include "erase/erasure_technique.h"
#include <morrowkeep/erase/sanitize_status.h>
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

// Seconds slept between two SANITIZE STATUS EXT reads in poll_sanitize.
const unsigned kPollSeconds = 5;

using Status = SanitizeProgress;

// Copies the ATA status field by field into the shared SanitizeProgress, so the polling and
// reporting functions below work on one shape.
Status read_status(int fd) {
    AtaSanitizeStatus a = read_ata_sanitize_status(fd);
    Status s;
    s.read = a.read;
    s.drive_error = a.drive_error;
    s.timed_out = a.timed_out;
    s.in_progress = a.in_progress;
    s.completed = a.completed;
    s.percent = a.percent;
    s.reason = a.reason;
    return s;
}

}  // namespace

// The state is chosen in order: unread or failed, then in progress, then completed, else none. A
// percentage is stored only for a readable status that is still in progress.
void put_sanitize_status(nlohmann::json& j, const SanitizeProgress& s) {
    j["sanitize_state"] = !s.read || s.failed ? "failed"
                          : s.in_progress     ? "in progress"
                          : s.completed       ? "completed"
                                              : "none";
    if (s.read && s.in_progress) j["progress_percent"] = s.percent;
}

// Reads, shows the percentage and sleeps kPollSeconds until the status is unreadable or no longer
// in progress. It returns the last status without judging it; 100% is shown only when the drive
// reads completed.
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

// Empty unless the drive supports sanitize and its status reads as in progress. The note begins
// with a space and a parenthesis so it can follow another message.
std::string sanitize_under_way_note(const Device& d) {
    if (!ata_sanitize_supported(d.ata)) return "";
    AtaSanitizeStatus s = read_ata_sanitize_status(d.fd);
    if (!s.read || !s.in_progress) return "";
    return " (" + d.path + " is sanitizing, " + std::to_string(s.percent) +
           "% done, and aborts every other command until the sanitize ends; follow it with: morrowkeep-service "
           "erase status " +
           d.path + ")";
}

// The drive accepted the start but the end is unknown. With "started" also set, the record builder
// reads this as outcome "started" rather than "erased".
void put_sanitize_started(nlohmann::json& j) {
    j["succeeded"] = true;
    j["completed"] = false;
}

void render_sanitize_started_text(Output& out, const char* operation, const std::string& path) {
    out.text(
        "%s: started; the drive sanitizes in the background and is not done yet.\n"
        "Follow it with: morrowkeep-service erase status %s\n",
        operation, path.c_str());
}

namespace {

// What a SATA sanitize did: whether the start went out and was taken, and the status it ended
// with when waited for. The guard's decision is the frame's.
struct SataSanitizeResult {
    bool block = false;
    std::string path;
    bool sent = false;     // SANITIZE DEVICE went out
    bool started = false;  // and the drive took it
    std::string start_reason;
    bool waited = false;  // polled to its end: `end` holds
    SanitizeProgress end;
    // Non-empty marks a failure; sanitize() passes it to out.error.
    std::string error;
    int status = service_exit::kExitOk;
};

const char* sanitize_operation(bool block) { return block ? "block erase" : "crypto scramble"; }
const char* sanitize_command(bool block) { return block ? "BLOCK ERASE EXT" : "CRYPTO SCRAMBLE EXT"; }

// Only a waited, readable, completed status counts, so a --no-wait run is never "done".
bool sanitize_done(const SataSanitizeResult& r) { return r.waited && r.end.read && r.end.completed; }

// Steps run in order: support check, where nothing is sent; guard; start; then polling unless
// --no-wait. Each failure sets error and status and returns at once.
SataSanitizeResult sata_sanitize(const Options& o, Device& d, bool block, GuardDecision& guard) {
    SataSanitizeResult r;
    r.block = block;
    r.path = d.path;
    const char* operation = sanitize_operation(block);
    const char* command = sanitize_command(block);
    std::string unsupported = ata_sanitize_unsupported_reason(
        d.ata, block ? AtaSanitizeTechnique::BlockErase : AtaSanitizeTechnique::CryptoScramble);
    if (!unsupported.empty()) {
        r.error = d.path + " " + unsupported + "; nothing was sent";
        r.status = service_exit::kExitFailed;
        return r;
    }
    std::string what = std::string(command) +
                       (block ? ": the drive erases every block" : ": the drive changes its data key") +
                       "; every byte on the drive is lost";
    // The decision is written into the caller's guard even when it refuses, and a refusal returns
    // kExitGuard before anything is sent.
    guard = guard_decide(o.yes, d, what);
    if (!guard.allowed) {
        r.status = service_exit::kExitGuard;
        return r;
    }

    // The section object lives until return, so it spans both the start command and the whole
    // polling loop.
    UninterruptibleSection section(operation);
    // Cleared first so that last_command_outcome afterwards speaks only of this start command.
    clear_last_command_outcome();
    // Set before sending, so the document records an attempt even when the drive rejects it.
    r.sent = true;
    r.started = block ? BlockEraseExt16(d.fd, nullptr) : CryptoScrambleExt16(d.fd, nullptr);
    if (!r.started) {
        r.start_reason = command_outcome_reason(last_command_outcome());
        r.error = std::string(operation) + " failed: SANITIZE " + command + ": " + r.start_reason;
        r.status = service_exit::kExitFailed;
        return r;
    }
    if (o.no_wait) return r;
    r.waited = true;
    r.end = poll_sanitize(o, operation, [&] { return read_status(d.fd); });
    if (sanitize_done(r)) return r;
    const Status& s = r.end;
    // A readable status that is not completed means the drive reports no successful sanitize. An
    // unreadable one adds whether the drive reported failure or may still be running.
    r.error = std::string(operation) + " failed: " +
              (s.read ? "the drive reports no sanitize completed without error"
                      : "SANITIZE STATUS EXT: " + s.reason +
                            (s.drive_error ? " (the drive reports the sanitize failed)"
                                           : " (the sanitize may still be running: erase status tells)"));
    r.status = service_exit::kExitFailed;
    return r;
}

// The document's entries: in both modes, as the erasure record takes them.
void put_sata_sanitize_json(const SataSanitizeResult& r, nlohmann::json& j) {
    j["method"] = "sanitize";
    j["technique"] = ErasureTechnique("sanitize", sanitize_operation(r.block));
    // An unsupported drive or a guard refusal leaves only method and technique in the document.
    if (!r.sent) return;
    j["library_result"] = r.started ? 0 : 10;
    if (!r.started) {
        j["succeeded"] = false;
        j["failed_command"] = std::string("SANITIZE ") + sanitize_command(r.block);
        j["reason"] = r.start_reason;
        return;
    }
    j["started"] = true;
    // Under --no-wait the entries stop at the started form: succeeded true, completed false.
    if (!r.waited) return put_sanitize_started(j);
    put_sanitize_status(j, r.end);
    j["completed"] = sanitize_done(r);
    j["succeeded"] = sanitize_done(r);
    if (sanitize_done(r)) return;
    j["failed_command"] = "SANITIZE STATUS EXT";
    j["reason"] = r.end.read ? "the drive reports no sanitize completed without error" : r.end.reason;
}

// Prints only the started and done lines; failures reach the user through out.error in sanitize().
void render_sata_sanitize_text(const SataSanitizeResult& r, Output& out) {
    const char* operation = sanitize_operation(r.block);
    if (r.started && !r.waited) render_sanitize_started_text(out, operation, r.path);
    if (sanitize_done(r)) out.text("%s: done; the drive reports the sanitize completed without error\n", operation);
}

}  // namespace

// The result is computed without printing. The JSON entries are always written, the text only in
// text mode, and the error in both.
int sanitize(const Options& o, Device& d, Output& out, bool block, GuardDecision& guard) {
    SataSanitizeResult r = sata_sanitize(o, d, block, guard);
    put_sata_sanitize_json(r, out.doc());
    if (!out.json()) render_sata_sanitize_text(r, out);
    if (!r.error.empty()) out.error(r.error);
    return r.status;
}

// After an error nothing else is printed; an unopened device prints nothing further.
void render_erase_status_text(const EraseStatusResult& r, Output& out) {
    if (!r.error.empty()) {
        out.error(r.error);
        return;
    }
    if (!r.opened) return;
    const SanitizeProgress& s = r.sanitize;
    if (r.unsupported)
        out.text("%s: sanitize not supported (IDENTIFY word 59 lacks the sanitize feature set); nothing was sent\n",
                 r.path.c_str());
    else if (s.in_progress)
        out.text("%s: sanitize in progress, %u%%\n", r.path.c_str(), s.percent);
    else
        out.text("%s: %s\n", r.path.c_str(),
                 s.completed ? "the last sanitize completed without error" : "no sanitize under way");
}

void render_erase_status_json(const EraseStatusResult& r, Output& out) {
    nlohmann::json& j = out.doc();
    if (r.opened) j["device"] = identity_json(r.device);
    if (r.unsupported) j["sanitize_state"] = "not supported";
    // put_sanitize_status would mark an unread status "failed"; the next line overrides that when
    // the status could not be read.
    if (r.state_known) put_sanitize_status(j, r.sanitize);
    // Unread, the status tells nothing of a sanitize: see the reason.
    if (r.state_known && !r.sanitize.read) j["sanitize_state"] = "unknown";
    if (!r.reason.empty()) j["reason"] = r.reason;
    if (!r.error.empty()) out.error(r.error);
}

namespace {

// Uses only the first device named and closes it as soon as its status is read. An unsupported
// drive is closed without a status read and leaves state_known false.
EraseStatusResult sata_erase_status(const Options& o, Output& out) {
    EraseStatusResult r;
    r.path = o.devices.front();
    r.status = open_sata_device(o, &r.device, out);
    if (r.status != service_exit::kExitOk) return r;
    r.opened = true;
    if (!ata_sanitize_supported(r.device.ata)) {
        close_device(&r.device);
        r.unsupported = true;
        return r;
    }
    r.sanitize = read_status(r.device.fd);
    close_device(&r.device);
    r.state_known = true;
    // The hint follows the cause: a time-out means no answer, a drive error means still erasing or
    // a failed sanitize, and any other cause gets no hint.
    if (!r.sanitize.read) {
        const SanitizeProgress& s = r.sanitize;
        r.reason = s.reason;
        // A drive that erases on after its host stopped waiting (a security erase past its
        // time-out, a sanitize) answers nothing else, or aborts it, until it is done.
        r.error = "SANITIZE STATUS EXT: " + s.reason +
                  (s.timed_out ? ": the drive does not answer; it may still be erasing"
                   : s.drive_error
                       ? ": the drive may still be erasing (a security erase that outlasted its time-out aborts "
                         "every other command until it ends), or its last sanitize failed"
                       : "") +
                  ". Run later: morrowkeep-service erase status " + r.path +
                  " (identify shows whether it still holds a security password)";
        r.status = service_exit::kExitFailed;
    }
    return r;
}

}  // namespace

// The device name chooses the NVMe or SATA path; the result is then rendered as JSON or text, and
// its status is returned.
int run_erase_status(const Options& o, Output& out) {
    EraseStatusResult r = names_nvme_device(o.devices.front()) ? nvme_erase_status(o) : sata_erase_status(o, out);
    out.json() ? render_erase_status_json(r, out) : render_erase_status_text(r, out);
    return r.status;
}
