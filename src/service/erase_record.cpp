// SPDX-License-Identifier: Apache-2.0
#include "service/erase_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "erase/erasure_technique.h"
#include "service/cli.h"
#include "sys/file_replace.h"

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
    for (const char* key : {"failed_at_sector", "failed_step", "reason"})
        if (doc.contains(key)) r[key] = doc[key];
    return r;
}

bool ErasureRecord::commit(const nlohmann::json& doc, int exit_status, time_t start, time_t end, std::string* error) {
    return commit(build(doc, exit_status, start, end), error);
}

bool ErasureRecord::commit(const nlohmann::json& record, std::string* error) {
    std::string text = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string ignored;
    if (file_.commit(text.data(), text.size(), &ignored)) return true;
    *error = "cannot write the record " + path_ + " (" + std::strerror(errno) + ")";
    return false;
}
