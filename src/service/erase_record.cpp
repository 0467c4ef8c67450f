// SPDX-License-Identifier: Apache-2.0
#include "service/erase_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "service/cli.h"

namespace {

std::string utc(time_t t) {
    struct tm tm_utc;
    char text[32];
    if (!gmtime_r(&t, &tm_utc) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm_utc)) return "";
    return text;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string technique(const nlohmann::json& doc) {
    std::string method = doc.value("method", "");
    if (method == "overwrite") return "overwrite, every sector FFh";
    if (method == "security-erase") return "ATA security erase, normal";
    if (method == "sanitize") return "sanitize, " + doc.value("technique", std::string("?"));
    return "none (nothing was erased)";
}

}  // namespace

ErasureRecord::~ErasureRecord() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

bool ErasureRecord::begin(const std::string& path, std::string* error) {
    path_ = path;
    std::string pattern = folder_of(path) + "/.morrowkeep-record.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());  // mode 0600
    if (fd_ < 0) {
        *error = "cannot make the record " + path + " (" + std::strerror(errno) + "); nothing was sent";
        return false;
    }
    temp_ = name.data();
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
    r["verification"] = {{"method", "none"}, {"result", "not verified"}};
    return r;
}

bool ErasureRecord::commit(const nlohmann::json& doc, int exit_status, time_t start, time_t end, std::string* error) {
    std::string text =
        build(doc, exit_status, start, end).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const char* p = text.data();
    size_t left = text.size();
    bool ok = true;
    while (ok && left) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ok && ::fsync(fd_) == 0;
    int saved = errno;
    ::close(fd_);
    fd_ = -1;
    if (ok && ::rename(temp_.c_str(), path_.c_str()) == 0) {
        int dir = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    if (ok) saved = errno;
    ::unlink(temp_.c_str());
    *error = "cannot write the record " + path_ + " (" + std::strerror(saved) + ")";
    return false;
}
