// SPDX-License-Identifier: Apache-2.0
#include "service/nvme_erase.h"

#include <cstdio>

#include "device/block_disk.h"
#include <morrowkeep/device/command_outcome.h>
#include "device/disk_use.h"
#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/nvme_passthru.h>
#include "erase/erasure_technique.h"
#include "service/erase_overwrite.h"
#include "service/erase_sanitize.h"
#include "service/exit_status.h"
#include "service/guard.h"
#include "service/interrupt.h"
#include <morrowkeep/sys/sys.h>

namespace {

// One accepted value of `--action`: the sanitize action sent, the SANICAP bit that must be set
// before anything goes out, and the two texts used for the document and for messages.
struct Action {
    const char* name;  // --action
    NvmeSanitizeAction action;
    uint32_t capability;    // its SANICAP bit
    const char* technique;  // for the document and the record
    const char* operation;  // for progress lines and messages
};

// The three actions `--action` accepts; find_action looks a name up here, and a name not listed
// becomes a usage error in sanitize_controller.
const Action kActions[] = {
    {"block", NvmeSanitizeAction::BlockErase, NvmeIdentifyController::kSanitizeBlock, "block erase",
     "sanitize block erase"},
    {"crypto", NvmeSanitizeAction::CryptoErase, NvmeIdentifyController::kSanitizeCrypto, "crypto erase",
     "sanitize crypto erase"},
    {"overwrite", NvmeSanitizeAction::Overwrite, NvmeIdentifyController::kSanitizeOverwrite, "overwrite",
     "sanitize overwrite"},
};

// Linear search with an exact, case-sensitive comparison; returns nullptr for any other name,
// including an empty one.
const Action* find_action(const std::string& name) {
    for (const Action& a : kActions)
        if (name == a.name) return &a;
    return nullptr;
}

// Joins ids with ", ": {1, 2, 3} gives "1, 2, 3"; an empty list gives an empty string.
std::string id_list(const std::vector<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

// The namespace nodes of the device's controller, as sysfs lists them.
std::vector<NamespaceNode> controller_namespace_nodes(const Device& d) {
    // A controller path carries its own namespace list. A namespace path resolves its controller
    // first; if that fails, or the controller is unknown, the list is empty and all_namespaces
    // falls back to its other sources.
    if (d.disk.kind == DiskKind::NvmeController) return d.disk.namespaces;
    BlockDisk controller;
    std::string ignored;
    if (!d.disk.controller.empty() && resolve_block_disk(d.disk.controller, &controller, &ignored))
        return controller.namespaces;
    return {};
}

// The controller's namespaces by id: sysfs's list, else the ones that answered Identify, else as
// many as Identify Controller counts.
std::vector<uint32_t> all_namespaces(const Device& d, const NvmeIdentifyController& id) {
    // Takes the first non-empty source in turn, so a later source is consulted only when every
    // earlier one gave nothing.
    std::vector<uint32_t> ids;
    for (const NamespaceNode& n : controller_namespace_nodes(d)) ids.push_back(n.nsid);
    if (ids.empty())
        for (const NamespaceCapacity& n : d.namespaces) ids.push_back(n.nsid);
    if (ids.empty())
        for (uint32_t nsid = 1; nsid <= nvme_namespace_count(id.bytes) && nsid <= 16; ++nsid) ids.push_back(nsid);
    return ids;
}

// Every use of the controller's namespaces but `skip` (the node this run holds exclusively).
std::vector<DiskUse> namespace_uses(const Device& d, const std::string& skip) {
    std::vector<DiskUse> uses;
    for (const NamespaceNode& n : controller_namespace_nodes(d)) {
        if (n.node == skip) continue;
        BlockDisk disk;
        std::string error;
        if (!resolve_block_disk(n.node, &disk, &error)) {
            uses.push_back({n.node, "not to be checked (" + error + ")"});
            continue;
        }
        std::vector<DiskUse> found = disk_uses(disk);
        uses.insert(uses.end(), found.begin(), found.end());
    }
    return uses;
}

// What an NVMe erasure found and did, filled as its checks go: each part holds once the erasure got
// that far. The guard's decision is the frame's.
struct NvmeEraseResult {
    bool sanitize = false;           // erase sanitize; else a format
    const Action* action = nullptr;  // sanitize: the action given
    bool crypto = false;             // format: a cryptographic erase
    std::string path;
    bool identified = false;  // Identify Controller read: fna, sanicap
    uint8_t fna = 0;
    uint32_t sanicap = 0;
    bool reach_known = false;  // namespaces: what the erasure reaches
    std::vector<uint32_t> namespaces;
    std::string reach;  // format of several namespaces: what the text says before it starts
    // Format: one command per entry, each namespace keeping its format.
    struct Send {
        uint32_t nsid;
        NvmeLbaFormat format;
    };
    std::vector<Send> sends;
    bool sent = false;     // the format or the sanitize went out
    bool refused = false;  // and the controller ended it with an error: the three below hold
    std::string failed_command, reason;
    int nvme_status = 0;
    bool driver_timed_out = false;  // format: the driver gave up and reset the controller
    std::string again_command;      // format: what erases the drive again
    long long elapsed_seconds = 0;  // format, once sent
    bool waited = false;            // sanitize polled to its end: `end` holds
    SanitizeProgress end;
    bool succeeded = false;
    std::string error;
    // Stays kExitOk until fail() sets it; nvme_erase relies on that to decide whether the planned
    // format is run.
    int status = service_exit::kExitOk;
};

// A sanitize whose action was never found yields an empty text.
const char* operation(const NvmeEraseResult& r) {
    if (r.sanitize) return r.action ? r.action->operation : "";
    return r.crypto ? "NVMe format (cryptographic erase)" : "NVMe format (user data erase)";
}

// The guard's refusal passes an empty `error`, so nvme_erase prints no error line for it.
void fail(NvmeEraseResult* r, int status, const std::string& error) {
    r->status = status;
    r->error = error;
}

// The last command's failure, the erasure's end.
void ended_with_error(NvmeEraseResult* r) {
    // Reads the outcome kept by the last command. Callers clear it before each command, so it
    // describes the command that just failed.
    const CommandOutcome& o = last_command_outcome();
    r->refused = true;
    r->failed_command = command_name(o);
    r->reason = command_outcome_reason(o);
    r->nvme_status = o.nvme_status;
    fail(r, service_exit::kExitFailed, std::string(operation(*r)) + " failed: " + command_failure_text(o));
}

// The outcome is cleared first so that the failure text belongs to this Identify. A failure here
// happens before any erase command, hence "nothing was erased".
bool read_controller(Device& d, NvmeIdentifyController* id, NvmeEraseResult* r) {
    clear_last_command_outcome();
    if (nvme_identify(d.fd, 1, 1, id->bytes) == 0) return true;
    fail(r, service_exit::kExitFailed,
         d.path + ": " + command_failure_text(last_command_outcome()) + "; nothing was erased");
    return false;
}

// Everything up to the format: what it reaches, each namespace's format, the guard.
void plan_format(const Options& o, Device& d, GuardDecision& guard, NvmeEraseResult* r) {
    NvmeIdentifyController id{};
    if (!read_controller(d, &id, r)) return;
    bool controller = d.disk.kind == DiskKind::NvmeController;
    FormatScope scope = format_scope(id.format_attributes(), controller);
    r->identified = true;
    r->fna = id.format_attributes();
    // Checked before any namespace is looked up or any guard prompt, so an unsupported
    // cryptographic erase ends with nothing sent.
    if (r->crypto && !scope.crypto_ok)
        return fail(r, service_exit::kExitFailed,
                    d.path +
                        " does not offer a cryptographic erase (Identify Controller FNA bit 2 is clear); nothing "
                        "was sent");
    std::vector<uint32_t> targets;
    if (scope.all)
        targets = all_namespaces(d, id);
    else
        targets.push_back(d.disk.nsid);
    // A namespace id of 0 is treated the same as having no namespace at all.
    if (targets.empty() || targets.front() == 0)
        return fail(r, service_exit::kExitFailed, d.path + " shows no namespace to format; nothing was sent");
    r->reach_known = true;
    r->namespaces = targets;
    if (scope.all) {
        // On a namespace path, the node this run opened exclusively is skipped. On a controller
        // path nothing is skipped, because every namespace node must be free.
        std::vector<DiskUse> uses = namespace_uses(d, controller ? "" : d.disk.node);
        if (!uses.empty())
            return fail(
                r, service_exit::kExitInUse,
                d.path + ": the format reaches every namespace, and " + describe_uses(uses) + " (nothing was sent)");
    }
    // Each namespace keeps the format it has.
    std::vector<NvmeLbaFormat> formats;
    // Each namespace's current format is read in the order of `targets`, so formats[i] belongs to
    // targets[i] when one command per namespace is built below.
    for (uint32_t nsid : targets) {
        alignas(8) unsigned char data[4096] = {};
        clear_last_command_outcome();
        if (nvme_identify_namespace(d.fd, nsid, data) != 0)
            return fail(r, service_exit::kExitFailed,
                        d.path + ": namespace " + std::to_string(nsid) + ": " +
                            command_failure_text(last_command_outcome()) + "; nothing was erased");
        formats.push_back(nvme_current_format(data));
    }
    std::string what = std::string("Format NVM with a ") + (r->crypto ? "cryptographic" : "user data") + " erase of " +
                       (scope.all ? "every namespace of the controller (" + id_list(targets) + ")"
                                  : "namespace " + std::to_string(targets.front())) +
                       ": every byte in " + (scope.all ? "them" : "it") + " is lost";
    if (scope.all && !controller) what += "; " + scope.why_all;
    // The guard is asked only after every check has passed, so a refusal can only come after the
    // device is known to be fit for the format.
    guard = guard_decide(o.yes, d, what);
    if (!guard.allowed) return fail(r, service_exit::kExitGuard, "");
    // Set only when several namespaces are reached; render_format_reach_text prints the warning
    // only when this text is not empty.
    if (scope.all && targets.size() > 1) r->reach = controller ? "every namespace of the controller" : scope.why_all;

    // One command for all when they share one format (or the controller formats them together).
    bool same = true;
    // All formats count as the same only if each of the four fields equals the first namespace's
    // value.
    for (const NvmeLbaFormat& f : formats)
        same = same && f.lbaf == formats[0].lbaf && f.mset == formats[0].mset && f.pi == formats[0].pi &&
               f.pil == formats[0].pil;
    // On a namespace path, a single command is sent to the named namespace. On a controller path
    // with one shared format, a single broadcast command is sent; otherwise one command per
    // namespace goes out with its own format.
    if (!controller)
        r->sends.push_back({d.disk.nsid, formats.front()});
    else if (same)
        r->sends.push_back({kNvmeAllNamespaces, formats.front()});
    else
        for (size_t i = 0; i < targets.size(); ++i) r->sends.push_back({targets[i], formats[i]});
}

// The section stays in force until the function returns, covering every command. The loop stops at
// the first failure, so later namespaces are not sent. Elapsed time is recorded on both the
// success and the failure path.
void run_format(Device& d, NvmeEraseResult* r) {
    NvmeSecureErase ses = r->crypto ? NvmeSecureErase::Cryptographic : NvmeSecureErase::UserData;
    time_t start = sys_time();
    UninterruptibleSection section("NVMe format");
    r->sent = true;
    for (const NvmeEraseResult::Send& s : r->sends) {
        clear_last_command_outcome();
        if (nvme_format_nvm(d.fd, s.nsid, s.format, ses) != 0) {
            r->elapsed_seconds = static_cast<long long>(sys_time() - start);
            // A timed-out format sets driver_timed_out. The document and the text then carry
            // `again_command`, because the format may not have finished.
            r->driver_timed_out = last_command_outcome().category == CommandCategory::TimedOut;
            return ended_with_error(r);
        }
    }
    r->elapsed_seconds = static_cast<long long>(sys_time() - start);
    r->succeeded = true;
}

// Reads the Sanitize Status log once and reports the result as flags. A failed read leaves `read`
// false and keeps the failure text as the reason.
SanitizeProgress read_log(int fd, NvmeSanitizeAction sent) {
    SanitizeProgress s;
    NvmeSanitizeStatus status;
    clear_last_command_outcome();
    if (nvme_sanitize_status(fd, &status) != 0) {
        s.drive_error = last_command_outcome().category == CommandCategory::DriveError;
        s.reason = command_failure_text(last_command_outcome());
        return s;
    }
    s.read = true;
    switch (status.state()) {
        case NvmeSanitizeState::InProgress:
            s.in_progress = true;
            s.percent = status.percent();
            break;
        case NvmeSanitizeState::Completed:
        case NvmeSanitizeState::CompletedNoDeallocate:
            // The log tells of the last sanitize: ours only when it carries our action.
            s.completed = sent == NvmeSanitizeAction::ExitFailureMode ||
                          (status.cdw10 & 0x07) == static_cast<uint32_t>(sent);
            break;
        case NvmeSanitizeState::Failed: s.failed = true; break;
        // Any other state leaves in_progress, completed and failed all false.
        default: break;
    }
    return s;
}

// Runs in order: action lookup, Identify, SANICAP check, namespace list, use check, guard, then
// the send and the wait. Every step before the send ends with nothing sent.
void sanitize_controller(const Options& o, Device& d, GuardDecision& guard, NvmeEraseResult* r) {
    const Action* a = find_action(o.action);
    if (!a) return fail(r, service_exit::kExitUsage, "--action takes block, crypto or overwrite");
    r->action = a;
    NvmeIdentifyController id{};
    if (!read_controller(d, &id, r)) return;
    r->identified = true;
    r->sanicap = id.sanitize_capabilities();
    uint32_t caps = r->sanicap;
    if (!(caps & a->capability))
        return fail(r, service_exit::kExitFailed,
                    d.path + " does not offer a sanitize " + a->technique + " (Identify Controller SANICAP" +
                        (caps & 0x07 ? " lacks it" : " offers no sanitize") + "); nothing was sent");
    std::vector<uint32_t> targets = all_namespaces(d, id);
    r->reach_known = true;
    r->namespaces = targets;
    std::vector<DiskUse> uses = namespace_uses(d, "");
    if (!uses.empty())
        return fail(
            r, service_exit::kExitInUse,
            d.path + ": a sanitize reaches every namespace, and " + describe_uses(uses) + " (nothing was sent)");
    std::string what = std::string("Sanitize with a ") + a->technique + ": every namespace of the controller (" +
                       id_list(targets) +
                       ") is erased, every byte on the drive is lost; the controller refuses most commands until "
                       "it ends";
    guard = guard_decide(o.yes, d, what);
    if (!guard.allowed) return fail(r, service_exit::kExitGuard, "");

    NvmeSanitizeRequest request;
    request.action = a->action;
    // Covers both the send and the polling until the function returns.
    UninterruptibleSection section(a->operation);
    clear_last_command_outcome();
    r->sent = true;
    if (nvme_sanitize(d.fd, request) != 0) return ended_with_error(r);
    // With `no_wait`, success means only that the controller accepted the command; `waited` stays
    // false, and the document and text report it as started.
    if (o.no_wait) {
        r->succeeded = true;
        return;
    }
    r->waited = true;
    // poll_sanitize calls the lambda for each reading, passing the action sent so that a
    // completion of some other sanitize is not taken as ours.
    r->end = poll_sanitize(o, a->operation, [&] { return read_log(d.fd, a->action); });
    // Success needs a readable log that shows a completion carrying our action.
    r->succeeded = r->end.read && r->end.completed;
    if (r->succeeded) return;
    const SanitizeProgress& s = r->end;
    r->failed_command = "Get Log Page";
    // The reason depends on what the final reading showed: log unreadable (the sanitize may still
    // be running), sanitize failed, or no completion of this kind.
    r->reason = !s.read    ? s.reason + " (the sanitize may still be running: erase status tells)"
                : s.failed ? "the controller reports the sanitize failed; it takes only another sanitize "
                             "until one completes"
                           : "the controller reports no sanitize of this kind completed";
    fail(r, service_exit::kExitFailed, std::string(a->operation) + " failed: " + r->reason);
}

// The document's entries: in both modes, as the erasure record takes them.
void put_nvme_erase_json(const NvmeEraseResult& r, nlohmann::json& j) {
    // A sanitize with an unknown action writes nothing; its usage error is all the run reports.
    if (r.sanitize && !r.action) return;
    j["method"] = r.sanitize ? "nvme-sanitize" : "nvme-format";
    j["technique"] = ErasureTechnique(j["method"].get<std::string>(), r.sanitize ? r.action->technique
                                                                      : r.crypto ? "cryptographic erase"
                                                                                 : "user data erase");
    // Only the capability field belonging to the mode is written, and only once Identify
    // succeeded.
    if (r.identified) {
        if (r.sanitize)
            j["sanicap"] = r.sanicap;
        else
            j["fna"] = r.fna;
    }
    if (r.reach_known) j["namespaces"] = r.namespaces;
    // Everything below this point describes a command that actually went out.
    if (!r.sent) return;
    if (!r.sanitize) j["elapsed_seconds"] = r.elapsed_seconds;
    // A refused command ends the entries here. `timed_out` is written for formats only, and
    // `next_command` only when the driver timed out.
    if (r.refused) {
        j["succeeded"] = false;
        j["failed_command"] = r.failed_command;
        j["reason"] = r.reason;
        if (r.nvme_status) j["nvme_status"] = r.nvme_status;
        if (!r.sanitize) j["timed_out"] = r.driver_timed_out;
        if (r.driver_timed_out) j["next_command"] = r.again_command;
        return;
    }
    if (!r.sanitize) {
        j["succeeded"] = true;
        return;
    }
    j["started"] = true;
    // A sanitize that was not waited for is recorded as started only, with no completion entries.
    if (!r.waited) return put_sanitize_started(j);
    put_sanitize_status(j, r.end);
    j["completed"] = r.succeeded;
    j["succeeded"] = r.succeeded;
    if (r.succeeded) return;
    j["failed_command"] = r.failed_command;
    j["reason"] = r.reason;
}

// Before the format goes out: which namespaces it erases, when they are several.
void render_format_reach_text(const NvmeEraseResult& r, Output& out) {
    // Prints only for a format that reaches several namespaces, and is called before run_format so
    // the warning comes before the long wait.
    if (!r.reach.empty())
        out.text("%s: this erases namespaces %s: %s.\n", r.path.c_str(), id_list(r.namespaces).c_str(),
                 r.reach.c_str());
}

void render_nvme_erase_text(const NvmeEraseResult& r, Output& out) {
    // Printed even though the format did not succeed, since the drive may be left partly erased.
    if (r.driver_timed_out)
        out.text(
            "The driver gave up waiting and reset the controller: the format may not have run to its "
            "end.\nRun the erase again before the drive is used or handed on:\n  %s\n",
            r.again_command.c_str());
    if (!r.succeeded) return;
    if (!r.sanitize)
        out.text("%s: done; %s %s of %s erased\n", operation(r), r.namespaces.size() > 1 ? "namespaces" : "namespace",
                 id_list(r.namespaces).c_str(), r.path.c_str());
    else if (!r.waited)
        render_sanitize_started_text(out, operation(r), r.path);
    else
        out.text("%s: done; the controller reports the sanitize completed without error\n", operation(r));
}

}  // namespace

// Checks run in order of precedence: a controller path, then FNA bit 1, then FNA bit 0. For
// example, a namespace path with only bit 0 set gives all = true with the bit 0 reason. With no
// bit set, all stays false and why_all stays empty. crypto_ok is read whatever the path.
FormatScope format_scope(uint8_t fna, bool controller_path) {
    FormatScope s;
    s.crypto_ok = (fna & NvmeIdentifyController::kCryptoEraseSupported) != 0;
    if (controller_path) {
        s.all = true;
        s.why_all = "the controller was named";
    } else if (fna & NvmeIdentifyController::kSecureEraseAppliesToAll) {
        s.all = true;
        s.why_all = "the controller's secure erase reaches all namespaces together (FNA bit 1)";
    } else if (fna & NvmeIdentifyController::kFormatAppliesToAll) {
        s.all = true;
        s.why_all = "the controller formats all namespaces together (FNA bit 0)";
    }
    return s;
}

// Only the first named device is considered.
bool nvme_erase_command(const Options& o) {
    if (o.command != "erase sanitize" && o.command != "erase secure") return false;
    return !o.devices.empty() && names_nvme_device(o.devices.front());
}

// Every usage check runs before the device is opened, so a usage error leaves nothing open and
// sends nothing. A path that cannot be resolved gives kExitNoDevice.
int open_nvme_erase_device(const Options& o, Device* d, Output& out) {
    const std::string& path = o.devices.front();
    BlockDisk disk;
    std::string error;
    if (!resolve_block_disk(path, &disk, &error)) {
        out.error(error);
        return service_exit::kExitNoDevice;
    }
    // The ATA security options have nothing to do on NVMe: a format takes no password.
    for (const auto& [given, name] : {std::pair<bool, const char*>{!o.password_file.empty(), "--password-file"},
                                      {o.master, "--master"},
                                      {o.allow_overwrite, "--allow-overwrite"}})
        if (given) {
            out.error(o.command + " on an NVMe device takes no " + name + " (it is for SATA drives); nothing was sent");
            return service_exit::kExitUsage;
        }
    // A format's read-back: a user data erase leaves every sector one byte; a cryptographic erase
    // leaves whatever the old data decrypts to under the new key.
    if (!o.verify.empty() && o.crypto) {
        out.error(
            "--verify reads back a user data erase; a cryptographic erase leaves no pattern to read (nothing "
            "was sent)");
        return service_exit::kExitUsage;
    }
    // The suggested path is the controller's first namespace node, or the path with "n1" appended
    // when no namespace is listed.
    if (!o.verify.empty() && disk.kind != DiskKind::NvmeNamespace) {
        out.error("--verify reads a namespace back: name the namespace, e.g. " +
                  (disk.namespaces.empty() ? path + "n1" : disk.namespaces.front().node) + " (nothing was sent)");
        return service_exit::kExitUsage;
    }
    // A sanitize reaches every namespace, so it is accepted only on the controller path; the
    // message names the controller when it is known.
    if (o.command == "erase sanitize" && disk.kind == DiskKind::NvmeNamespace) {
        std::string controller = disk.controller.empty() ? "its controller" : disk.controller;
        out.error(path + " is an NVMe namespace; a sanitize reaches every namespace of the controller: name " +
                  controller + " (nothing was sent)");
        return service_exit::kExitUsage;
    }
    // A namespace is a block device: claimed exclusively, refused while it (or a partition of it)
    // is in use. The controller's node is a character device; its namespaces are checked one by
    // one before anything is sent.
    Access access = disk.kind == DiskKind::NvmeNamespace ? Access::Exclusive : Access::Shared;
    // Any open failure is printed here and returned as the status.
    int opened = open_device(path, access, d, &error);
    if (opened != service_exit::kExitOk) out.error(error);
    return opened;
}

// Built before either path runs, but read only when a format timed out. After the erasure, the
// order is fixed: the JSON entries, then the text, then the error line.
int nvme_erase(const Options& o, Device& d, Output& out, GuardDecision& guard) {
    NvmeEraseResult r;
    r.sanitize = o.command == "erase sanitize";
    r.crypto = o.crypto;
    r.path = d.path;
    r.again_command = "morrowkeep-service erase secure " + d.path + (o.crypto ? " --crypto" : "") +
                      " --yes-i-know-what-i-am-doing";
    if (r.sanitize) {
        sanitize_controller(o, d, guard, &r);
    } else {
        plan_format(o, d, guard, &r);
        // The format runs only when planning ended without a failure or a guard refusal.
        if (r.status == service_exit::kExitOk) {
            // Said before the format, which may take minutes.
            render_format_reach_text(r, out);
            run_format(d, &r);
        }
    }
    put_nvme_erase_json(r, out.doc());
    render_nvme_erase_text(r, out);
    if (!r.error.empty()) out.error(r.error);
    // The namespace read back: every sector 00h, or every sector FFh.
    if (r.succeeded && !r.sanitize && !report_verification(verify_erasure(o, d.fd, -1), d.path, out))
        return service_exit::kExitFailed;
    return r.status;
}

// Opens the device shared, reads the log once, and closes it before interpreting the result. A
// failed read gives kExitFailed with a reason.
EraseStatusResult nvme_erase_status(const Options& o) {
    EraseStatusResult r;
    r.path = o.devices.front();
    std::string error;
    r.status = open_device(r.path, Access::Shared, &r.device, &error);
    if (r.status != service_exit::kExitOk) {
        r.error = error;
        return r;
    }
    r.opened = true;
    NvmeSanitizeStatus status;
    clear_last_command_outcome();
    bool read = nvme_sanitize_status(r.device.fd, &status) == 0;
    close_device(&r.device);
    if (!read) {
        r.reason = command_failure_text(last_command_outcome());
        r.error = r.reason + " (a controller without the sanitize feature, or no answer)";
        r.status = service_exit::kExitFailed;
        return r;
    }
    NvmeSanitizeState state = status.state();
    SanitizeProgress& s = r.sanitize;
    s.read = true;
    s.in_progress = state == NvmeSanitizeState::InProgress;
    s.completed = state == NvmeSanitizeState::Completed || state == NvmeSanitizeState::CompletedNoDeallocate;
    s.failed = state == NvmeSanitizeState::Failed;
    // The percent is copied whatever the state.
    s.percent = status.percent();
    r.state_known = true;
    // Only a failed last sanitize makes the status a failure; in-progress and completed states
    // keep kExitOk.
    if (s.failed) {
        r.error = r.path + ": the last sanitize failed; the controller takes only another sanitize until one completes";
        r.status = service_exit::kExitFailed;
    }
    return r;
}
