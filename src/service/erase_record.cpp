// SPDX-License-Identifier: Apache-2.0
#include "service/erase_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "erase/erasure_technique.h"
#include "service/cli.h"
#include "service/exit_status.h"
#include "service/interrupt.h"
#include "service/record_audit.h"
#include "sys/file_replace.h"
#include <morrowkeep/sys/sys.h>

namespace {

std::string utc(time_t t) {
    struct tm tm_utc;
    char text[32];
    if (!gmtime_r(&t, &tm_utc) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm_utc)) return "";
    return text;
}

// The document's own wording; a method that did not get as far as naming it, the same function's.
std::string technique(const nlohmann::json& doc) {
    const std::string method = doc.value("method", "");
    if (doc.contains("technique") && doc["technique"].is_string() && *ErasureCategory(method))
        return doc["technique"].get<std::string>();
    return ErasureTechnique(method, "");
}

}  // namespace

bool ErasureRecord::begin(const std::string& path, std::string* error) {
    path_ = path;
    std::string ignored;
    if (!file_.begin(path, 0600, &ignored)) {
        // A device node, fifo or folder is never replaced by the record.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            *error = "cannot make the record " + path + ": it is " +
                     (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") + "; nothing was sent";
        else
            *error = "cannot make the record " + path + " (" + std::strerror(errno) + "); nothing was sent";
        return false;
    }
    return true;
}

nlohmann::json ErasureRecord::build(const nlohmann::json& doc, int exit_status, time_t start, time_t end,
                                    const RecordSetting& setting) {
    nlohmann::json r;
    r["record_version"] = kRecordVersion;
    r["drive"] = doc.value("device", nlohmann::json::object());
    r["method"] = doc.value("method", "none");
    r["technique"] = technique(doc);
    const char* category = ErasureCategory(r["method"].get<std::string>());
    r["category"] = *category ? nlohmann::json(category) : nlohmann::json(nullptr);
    r["security_state_before"] = setting.security_state_before;
    r["operator"] = setting.operator_name;
    r["host"] = setting.host;
    if (!setting.location.empty()) r["location"] = setting.location;
    r["tool"] = "morrowkeep-service";
    r["tool_version"] = MK_PROJECT_VERSION;
    r["command"] = doc.value("command", "");
    r["start"] = utc(start);
    r["end"] = utc(end);
    bool ok = exit_status == 0 && doc.value("succeeded", false) && doc.value("completed", true);
    r["outcome"] = ok ? "erased" : doc.value("started", false) && !doc.value("completed", true) ? "started" : "failed";
    r["exit_status"] = exit_status;
    if (doc.contains("error")) r["error"] = doc["error"];
    r["verification"] = doc.value("verification", nlohmann::json{{"method", "none"}, {"result", "not verified"}});
    // How the overwrite's writes reached the drive: directly, or through the page cache.
    if (doc.contains("direct_io")) r["direct_io"] = doc["direct_io"];
    if (doc.contains("direct_io_refused")) r["direct_io_refused"] = doc["direct_io_refused"];
    for (const char* key : {"failed_at_sector", "failed_step", "reason", "timed_out", "next_command"})
        if (doc.contains(key)) r[key] = doc[key];
    return r;
}

bool ErasureRecord::stage(const nlohmann::json& record, std::string* error) {
    std::string text = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string ignored;
    if (file_.stage(text.data(), text.size(), &ignored)) return true;
    *error = "cannot write the record " + path_ + " (" + std::strerror(errno) + ")";
    return false;
}

bool ErasureRecord::place(std::string* error) {
    std::string ignored;
    if (file_.place(&ignored)) return true;
    *error = "cannot write the record " + path_ + " (" + std::strerror(errno) + ")";
    return false;
}

namespace {

// From here to the process's end the ending signals wait: one that came is answered after the
// record says so, and one that comes after the record is written never arrives. Either way the
// record and the process's end agree, and no temporary file is left half-placed.
void hold_ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// The ending signal waiting, or 0.
int ending_signal_waiting() {
    sigset_t waiting;
    if (sigpending(&waiting) != 0) return 0;
    for (int s : kEndingSignals)
        if (sigismember(&waiting, s)) return s;
    return 0;
}

// Ends the process as the waiting signal would have: its default action, let through.
void end_by_waiting_signal(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

int record_erasure(std::shared_ptr<ErasureRecord> record, const std::string& command, int status, time_t start,
                   const RecordSetting& setting, const std::string& sign_key, Output& out) {
    hold_ending_signals();
    // A report already lost (standard output closed or failing) ends the run with 1: so says its
    // record.
    nlohmann::json& doc = out.doc();
    if (status == service_exit::kExitOk && standard_output_failing()) {
        status = service_exit::kExitFailed;
        if (doc.contains("succeeded")) doc["succeeded"] = false;
    }
    doc["command"] = command;
    const time_t end = sys_time();
    // The record of the document with a run's status, signed where a key was given.
    auto stage = [record, setting, sign_key, start, end](const nlohmann::json& doc, int status, nlohmann::json* r,
                                                         std::string* error) {
        *r = ErasureRecord::build(doc, status, start, end, setting);
        return (sign_key.empty() || sign_record(r, sign_key, error)) && record->stage(*r, error);
    };
    nlohmann::json written;
    std::string error;
    if (!stage(doc, status, &written, &error)) {
        out.error(error);
        return status == service_exit::kExitOk ? service_exit::kExitFailed : status;
    }
    doc["record"] = written;
    const nlohmann::json kept = doc;
    out.at_finish([record, kept, status, stage](int final_status) {
        // A signal that came during the run ends it, as a shell reports a process a signal ended.
        const int signal = ending_signal_waiting();
        nlohmann::json doc = kept;
        if (signal != 0) {
            final_status = 128 + signal;
            if (!doc.contains("error"))
                doc["error"] = std::string("the run was ended by a signal (") + strsignal(signal) + ")";
        }
        std::string failure;
        nlohmann::json again;
        if (final_status != status && !stage(doc, final_status, &again, &failure)) {
            std::fprintf(stderr, "morrowkeep-service: %s\n", failure.c_str());
            if (signal != 0) end_by_waiting_signal(signal);
            return final_status == service_exit::kExitOk ? service_exit::kExitFailed : final_status;
        }
        const bool placed = record->place(&failure);
        if (!placed) std::fprintf(stderr, "morrowkeep-service: %s\n", failure.c_str());
        if (signal != 0) end_by_waiting_signal(signal);
        if (placed) return final_status;
        return final_status == service_exit::kExitOk ? service_exit::kExitFailed : final_status;
    });
    return status;
}
