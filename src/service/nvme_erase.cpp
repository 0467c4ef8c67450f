// SPDX-License-Identifier: Apache-2.0
#include "service/nvme_erase.h"

#include <cstdio>

#include "device/block_disk.h"
#include <morrowkeep/device/command_outcome.h>
#include "device/disk_use.h"
#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/nvme_passthru.h>
#include "service/erase_sanitize.h"
#include "service/exit_status.h"
#include "service/guard.h"
#include "service/interrupt.h"
#include <morrowkeep/sys/sys.h>

namespace {

struct Action {
    const char* name;  // --action
    NvmeSanitizeAction action;
    uint32_t capability;    // its SANICAP bit
    const char* technique;  // for the document and the record
    const char* operation;  // for progress lines and messages
};

const Action kActions[] = {
    {"block", NvmeSanitizeAction::BlockErase, NvmeIdentifyController::kSanitizeBlock, "block erase",
     "sanitize block erase"},
    {"crypto", NvmeSanitizeAction::CryptoErase, NvmeIdentifyController::kSanitizeCrypto, "crypto erase",
     "sanitize crypto erase"},
    {"overwrite", NvmeSanitizeAction::Overwrite, NvmeIdentifyController::kSanitizeOverwrite, "overwrite",
     "sanitize overwrite"},
};

const Action* find_action(const std::string& name) {
    for (const Action& a : kActions)
        if (name == a.name) return &a;
    return nullptr;
}

std::string id_list(const std::vector<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

// The namespace nodes of the device's controller, as sysfs lists them.
std::vector<NamespaceNode> controller_namespace_nodes(const Device& d) {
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

bool read_controller(Device& d, NvmeIdentifyController* id, Output& out) {
    clear_last_command_outcome();
    if (nvme_identify(d.fd, 1, 1, id->bytes) == 0) return true;
    out.error(d.path + ": " + command_failure_text(last_command_outcome()) + "; nothing was erased");
    return false;
}

int failed(Output& out, const char* operation) {
    const CommandOutcome& o = last_command_outcome();
    nlohmann::json& j = out.doc();
    j["succeeded"] = false;
    j["failed_command"] = command_name(o);
    j["reason"] = command_outcome_reason(o);
    if (o.nvme_status) j["nvme_status"] = o.nvme_status;
    out.error(std::string(operation) + " failed: " + command_failure_text(o));
    return service_exit::kExitFailed;
}

int format_namespaces(const Options& o, Device& d, Output& out) {
    nlohmann::json& j = out.doc();
    bool crypto = o.crypto;
    const char* operation = crypto ? "NVMe format (cryptographic erase)" : "NVMe format (user data erase)";
    j["method"] = "nvme-format";
    j["technique"] = crypto ? "cryptographic erase" : "user data erase";
    NvmeIdentifyController id{};
    if (!read_controller(d, &id, out)) return service_exit::kExitFailed;
    bool controller = d.disk.kind == DiskKind::NvmeController;
    FormatScope scope = format_scope(id.format_attributes(), controller);
    j["fna"] = id.format_attributes();
    if (crypto && !scope.crypto_ok) {
        out.error(d.path +
                  " does not offer a cryptographic erase (Identify Controller FNA bit 2 is clear); nothing "
                  "was sent");
        return service_exit::kExitFailed;
    }
    std::vector<uint32_t> targets;
    if (scope.all)
        targets = all_namespaces(d, id);
    else
        targets.push_back(d.disk.nsid);
    if (targets.empty() || targets.front() == 0) {
        out.error(d.path + " shows no namespace to format; nothing was sent");
        return service_exit::kExitFailed;
    }
    j["namespaces"] = targets;
    if (scope.all) {
        std::vector<DiskUse> uses = namespace_uses(d, controller ? "" : d.disk.node);
        if (!uses.empty()) {
            out.error(d.path + ": the format reaches every namespace, and " + describe_uses(uses) +
                      " (nothing was sent)");
            return service_exit::kExitInUse;
        }
    }
    // Each namespace keeps the format it has.
    std::vector<NvmeLbaFormat> formats;
    for (uint32_t nsid : targets) {
        alignas(8) unsigned char data[4096] = {};
        clear_last_command_outcome();
        if (nvme_identify_namespace(d.fd, nsid, data) != 0) {
            out.error(d.path + ": namespace " + std::to_string(nsid) + ": " +
                      command_failure_text(last_command_outcome()) + "; nothing was erased");
            return service_exit::kExitFailed;
        }
        formats.push_back(nvme_current_format(data));
    }
    std::string what = std::string("Format NVM with a ") + (crypto ? "cryptographic" : "user data") + " erase of " +
                       (scope.all ? "every namespace of the controller (" + id_list(targets) + ")"
                                  : "namespace " + std::to_string(targets.front())) +
                       ": every byte in " + (scope.all ? "them" : "it") + " is lost";
    if (scope.all && !controller) what += "; " + scope.why_all;
    if (!guard_allows(o.yes, d, what, out)) return service_exit::kExitGuard;
    if (scope.all && targets.size() > 1)
        out.text("%s: this erases namespaces %s: %s.\n", d.path.c_str(), id_list(targets).c_str(),
                 controller ? "every namespace of the controller" : scope.why_all.c_str());

    // One command for all when they share one format (or the controller formats them together).
    struct Send {
        uint32_t nsid;
        NvmeLbaFormat format;
    };
    std::vector<Send> sends;
    bool same = true;
    for (const NvmeLbaFormat& f : formats)
        same = same && f.lbaf == formats[0].lbaf && f.mset == formats[0].mset && f.pi == formats[0].pi &&
               f.pil == formats[0].pil;
    if (!controller)
        sends.push_back({d.disk.nsid, formats.front()});
    else if (same)
        sends.push_back({kNvmeAllNamespaces, formats.front()});
    else
        for (size_t i = 0; i < targets.size(); ++i) sends.push_back({targets[i], formats[i]});

    NvmeSecureErase ses = crypto ? NvmeSecureErase::Cryptographic : NvmeSecureErase::UserData;
    time_t start = sys_time();
    {
        UninterruptibleSection section("NVMe format");
        for (const Send& s : sends) {
            clear_last_command_outcome();
            if (nvme_format_nvm(d.fd, s.nsid, s.format, ses) != 0) {
                j["elapsed_seconds"] = static_cast<long long>(sys_time() - start);
                if (last_command_outcome().category == CommandCategory::TimedOut)
                    out.text(
                        "The driver gave up waiting and reset the controller: the format may not have run to its "
                        "end.\nRun the erase again before the drive is used or handed on.\n");
                return failed(out, operation);
            }
        }
    }
    j["elapsed_seconds"] = static_cast<long long>(sys_time() - start);
    j["succeeded"] = true;
    out.text("%s: done; %s %s of %s erased\n", operation, targets.size() > 1 ? "namespaces" : "namespace",
             id_list(targets).c_str(), d.path.c_str());
    return service_exit::kExitOk;
}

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
        default: break;
    }
    return s;
}

int sanitize_controller(const Options& o, Device& d, Output& out) {
    nlohmann::json& j = out.doc();
    const Action* a = find_action(o.action);
    if (!a) {
        out.error("--action takes block, crypto or overwrite");
        return service_exit::kExitUsage;
    }
    j["method"] = "nvme-sanitize";
    j["technique"] = a->technique;
    NvmeIdentifyController id{};
    if (!read_controller(d, &id, out)) return service_exit::kExitFailed;
    uint32_t caps = id.sanitize_capabilities();
    j["sanicap"] = caps;
    if (!(caps & a->capability)) {
        out.error(d.path + " does not offer a sanitize " + a->technique + " (Identify Controller SANICAP" +
                  (caps & 0x07 ? " lacks it" : " offers no sanitize") + "); nothing was sent");
        return service_exit::kExitFailed;
    }
    std::vector<uint32_t> targets = all_namespaces(d, id);
    j["namespaces"] = targets;
    std::vector<DiskUse> uses = namespace_uses(d, "");
    if (!uses.empty()) {
        out.error(d.path + ": a sanitize reaches every namespace, and " + describe_uses(uses) + " (nothing was sent)");
        return service_exit::kExitInUse;
    }
    std::string what = std::string("Sanitize with a ") + a->technique + ": every namespace of the controller (" +
                       id_list(targets) +
                       ") is erased, every byte on the drive is lost; the controller refuses most commands until "
                       "it ends";
    if (!guard_allows(o.yes, d, what, out)) return service_exit::kExitGuard;

    NvmeSanitizeRequest request;
    request.action = a->action;
    UninterruptibleSection section(a->operation);
    clear_last_command_outcome();
    if (nvme_sanitize(d.fd, request) != 0) return failed(out, a->operation);
    j["started"] = true;
    if (o.no_wait) return sanitize_started(out, a->operation, d.path);
    SanitizeProgress s = poll_sanitize(o, a->operation, [&] { return read_log(d.fd, a->action); });
    put_sanitize_status(j, s);
    bool done = s.read && s.completed;
    j["completed"] = done;
    j["succeeded"] = done;
    if (done) {
        out.text("%s: done; the controller reports the sanitize completed without error\n", a->operation);
        return service_exit::kExitOk;
    }
    j["failed_command"] = "Get Log Page";
    std::string reason = !s.read    ? s.reason + " (the sanitize may still be running: erase status tells)"
                         : s.failed ? "the controller reports the sanitize failed; it takes only another sanitize "
                                      "until one completes"
                                    : "the controller reports no sanitize of this kind completed";
    j["reason"] = reason;
    out.error(std::string(a->operation) + " failed: " + reason);
    return service_exit::kExitFailed;
}

}  // namespace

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

bool nvme_erase_command(const Options& o) {
    if (o.command != "erase sanitize" && o.command != "erase secure") return false;
    return !o.devices.empty() && names_nvme_device(o.devices.front());
}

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
    int opened = open_device(path, access, d, &error);
    if (opened != service_exit::kExitOk) out.error(error);
    return opened;
}

int nvme_erase(const Options& o, Device& d, Output& out) {
    return o.command == "erase sanitize" ? sanitize_controller(o, d, out) : format_namespaces(o, d, out);
}

int run_nvme_erase_status(const Options& o, Output& out) {
    const std::string& path = o.devices.front();
    Device d;
    std::string error;
    int opened = open_device(path, Access::Shared, &d, &error);
    if (opened != service_exit::kExitOk) {
        out.error(error);
        return opened;
    }
    nlohmann::json& j = out.doc();
    j["device"] = identity_json(d);
    NvmeSanitizeStatus status;
    clear_last_command_outcome();
    bool read = nvme_sanitize_status(d.fd, &status) == 0;
    close_device(&d);
    if (!read) {
        j["reason"] = command_failure_text(last_command_outcome());
        out.error(j["reason"].get<std::string>() + " (a controller without the sanitize feature, or no answer)");
        return service_exit::kExitFailed;
    }
    NvmeSanitizeState state = status.state();
    SanitizeProgress s;
    s.read = true;
    s.in_progress = state == NvmeSanitizeState::InProgress;
    s.completed = state == NvmeSanitizeState::Completed || state == NvmeSanitizeState::CompletedNoDeallocate;
    s.failed = state == NvmeSanitizeState::Failed;
    s.percent = status.percent();
    put_sanitize_status(j, s);
    if (s.in_progress)
        out.text("%s: sanitize in progress, %u%%\n", path.c_str(), s.percent);
    else if (s.failed) {
        out.error(path + ": the last sanitize failed; the controller takes only another sanitize until one completes");
        return service_exit::kExitFailed;
    } else
        out.text("%s: %s\n", path.c_str(),
                 s.completed ? "the last sanitize completed without error" : "no sanitize under way");
    return service_exit::kExitOk;
}
