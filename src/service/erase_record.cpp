// SPDX-License-Identifier: Apache-2.0
#include "service/erase_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "service/cli.h"
#include "service/exit_status.h"
#include "sys/file_replace.h"
#include <morrowkeep/sys/sys.h>

namespace {

std::string utc(time_t t) {
    struct tm tm_utc;
    char text[32];
    if (!gmtime_r(&t, &tm_utc) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm_utc)) return "";
    return text;
}

std::string technique(const nlohmann::json& doc) {
    std::string method = doc.value("method", "");
    if (method == "overwrite") return "overwrite, every sector FFh";
    if (method == "security-erase") return "ATA security erase, normal";
    if (method == "sanitize") return "sanitize, " + doc.value("technique", std::string("?"));
    if (method == "nvme-format") return "NVMe format, " + doc.value("technique", std::string("?"));
    if (method == "nvme-sanitize") return "NVMe sanitize " + doc.value("technique", std::string("?"));
    return "none (nothing was erased)";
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

nlohmann::json ErasureRecord::build(const nlohmann::json& doc, int exit_status, time_t start, time_t end) {
    nlohmann::json r;
    r["drive"] = doc.value("device", nlohmann::json::object());
    r["method"] = doc.value("method", "none");
    r["technique"] = technique(doc);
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

bool ErasureRecord::stage(const nlohmann::json& doc, int exit_status, time_t start, time_t end, std::string* error) {
    std::string text =
        build(doc, exit_status, start, end).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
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

int record_erasure(std::shared_ptr<ErasureRecord> record, const std::string& command, int status, time_t start,
                   Output& out) {
    // A report already lost (standard output closed or failing) ends the run with 1: so says its
    // record.
    nlohmann::json& doc = out.doc();
    if (status == service_exit::kExitOk && standard_output_failing()) {
        status = service_exit::kExitFailed;
        if (doc.contains("succeeded")) doc["succeeded"] = false;
    }
    doc["command"] = command;
    const time_t end = sys_time();
    doc["record"] = ErasureRecord::build(doc, status, start, end);
    std::string error;
    if (!record->stage(doc, status, start, end, &error)) {
        out.error(error);
        doc.erase("record");
        return status == service_exit::kExitOk ? service_exit::kExitFailed : status;
    }
    const nlohmann::json kept = doc;
    out.at_finish([record, kept, status, start, end](int final_status) {
        std::string failure;
        if (final_status != status && !record->stage(kept, final_status, start, end, &failure)) {
            std::fprintf(stderr, "morrowkeep-service: %s\n", failure.c_str());
            return final_status == service_exit::kExitOk ? service_exit::kExitFailed : final_status;
        }
        if (record->place(&failure)) return final_status;
        std::fprintf(stderr, "morrowkeep-service: %s\n", failure.c_str());
        return final_status == service_exit::kExitOk ? service_exit::kExitFailed : final_status;
    });
    return status;
}
