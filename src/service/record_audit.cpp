// SPDX-License-Identifier: Apache-2.0
#include "service/record_audit.h"

#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "erase/record_signature.h"
#include "service/commands.h"
#include "service/config.h"
#include "service/exit_status.h"
#include "sys/retry_io.h"

namespace {

std::string login_name() {
    if (const char* sudo = std::getenv("SUDO_USER"))
        if (*sudo) return sudo;
    char name[256];
    if (getlogin_r(name, sizeof name) == 0 && name[0]) return name;
    // No terminal to ask (a service, a pipeline): the name the session gave, else the user id (the
    // user database is not read: the static rescue program has no name service).
    for (const char* variable : {"LOGNAME", "USER"})
        if (const char* name = std::getenv(variable))
            if (*name) return name;
    return "uid " + std::to_string(::getuid());
}

// A record is a few kilobytes; a bound keeps a wrong path from reading a disk.
bool read_small_file(const std::string& path, std::string* text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n = 0;
    while (text->size() < (1u << 24) && (n = read_retrying(fd, buffer, sizeof buffer)) > 0)
        text->append(buffer, static_cast<size_t>(n));
    const int error = n > 0 ? EFBIG : errno;
    ::close(fd);
    errno = error;
    return n == 0;
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

enum class Type { String, Integer, Object, StringOrNull, ObjectOrNull };

struct Field {
    const char* name;
    Type type;
    bool required;
};

// The record's fields and their types; docs/schema/erasure-record.schema.json says the same for
// checkers outside.
const Field kFields[] = {
    {"record_version", Type::Integer, true}, {"drive", Type::Object, true},
    {"method", Type::String, true},          {"technique", Type::String, true},
    {"category", Type::StringOrNull, true},  {"security_state_before", Type::ObjectOrNull, true},
    {"operator", Type::String, true},        {"host", Type::String, true},
    {"location", Type::String, false},       {"tool", Type::String, true},
    {"tool_version", Type::String, true},    {"command", Type::String, true},
    {"start", Type::String, true},           {"end", Type::String, true},
    {"outcome", Type::String, true},         {"exit_status", Type::Integer, true},
    {"error", Type::String, false},          {"verification", Type::Object, true},
    {"signature", Type::Object, false},
};

bool has_type(const nlohmann::json& v, Type t) {
    switch (t) {
        case Type::String: return v.is_string();
        case Type::Integer: return v.is_number_integer();
        case Type::Object: return v.is_object();
        case Type::StringOrNull: return v.is_string() || v.is_null();
        case Type::ObjectOrNull: return v.is_object() || v.is_null();
    }
    return false;
}

const char* type_name(Type t) {
    switch (t) {
        case Type::String: return "a string";
        case Type::Integer: return "a whole number";
        case Type::Object: return "an object";
        case Type::StringOrNull: return "a string or null";
        case Type::ObjectOrNull: return "an object or null";
    }
    return "";
}

bool one_of(const nlohmann::json& v, std::initializer_list<const char*> values) {
    if (!v.is_string()) return false;
    for (const char* value : values)
        if (v.get<std::string>() == value) return true;
    return false;
}

}  // namespace

bool record_setting(const Options& o, const Device& d, RecordSetting* s, Output& out) {
    s->operator_name = o.operator_name.empty() ? login_name() : o.operator_name;
    s->host = host_name();
    Config config;
    if (!config.load(o.config, o.config_given, out)) return false;
    config.get("record", "location", &s->location);
    // The ATA security state as the drive was opened, before anything was sent; NVMe has none.
    if (!d.nvme)
        s->security_state_before = {
            {"supported", d.ata.security_bit(AtaIdentifyData::kSecuritySupported)},
            {"enabled", d.ata.security_bit(AtaIdentifyData::kSecurityEnabled)},
            {"locked", d.ata.security_bit(AtaIdentifyData::kSecurityLocked)},
            {"frozen", d.ata.security_bit(AtaIdentifyData::kSecurityFrozen)},
        };
    return true;
}

std::string record_signed_bytes(const nlohmann::json& record) {
    nlohmann::json unsigned_record = record;
    if (unsigned_record.is_object()) unsigned_record.erase("signature");
    return unsigned_record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool sign_record(nlohmann::json* record, const std::string& key_path, std::string* error) {
    // What is signed is what a reader of the file gets back: bytes that are not UTF-8 are
    // written replaced.
    const nlohmann::json as_read = nlohmann::json::parse(
        record->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    RecordSignature signature;
    if (!SignRecordBytes(key_path, record_signed_bytes(as_read), &signature, error)) return false;
    *record = as_read;
    (*record)["signature"] = {
        {"algorithm", signature.algorithm}, {"public_key", signature.public_key}, {"value", signature.value}};
    return true;
}

std::vector<std::string> record_problems(const nlohmann::json& r) {
    std::vector<std::string> problems;
    if (!r.is_object()) return {"the record is not a JSON object"};
    for (const Field& f : kFields) {
        if (!r.contains(f.name)) {
            if (f.required) problems.push_back(std::string("missing field: ") + f.name);
            continue;
        }
        if (!has_type(r[f.name], f.type))
            problems.push_back(std::string("field ") + f.name + ": " + type_name(f.type) + " expected");
    }
    if (r.contains("record_version") && r["record_version"].is_number_integer() &&
        r["record_version"] != kRecordVersion)
        problems.push_back("field record_version: " + std::to_string(kRecordVersion) + " expected");
    if (r.contains("category") && !r["category"].is_null() && !one_of(r["category"], {"Clear", "Purge"}))
        problems.push_back("field category: Clear, Purge or null expected");
    if (r.contains("outcome") && !one_of(r["outcome"], {"erased", "started", "failed"}))
        problems.push_back("field outcome: erased, started or failed expected");
    if (r.contains("tool") && r["tool"] != "morrowkeep-service")
        problems.push_back("field tool: morrowkeep-service expected");
    if (r.contains("verification") && r["verification"].is_object())
        for (const char* key : {"method", "result"})
            if (!r["verification"].contains(key) || !r["verification"][key].is_string())
                problems.push_back(std::string("field verification.") + key + ": a string expected");
    if (r.contains("signature") && r["signature"].is_object())
        for (const char* key : {"algorithm", "public_key", "value"})
            if (!r["signature"].contains(key) || !r["signature"][key].is_string())
                problems.push_back(std::string("field signature.") + key + ": a string expected");
    return problems;
}

// record verify FILE [--public-key FILE]: the fields and their types, then the signature.
int run_record_verify(const Options& o, Output& out) {
    out.doc()["file"] = o.record_file;
    std::string text;
    if (!read_small_file(o.record_file, &text)) {
        out.error("cannot read the record " + o.record_file + " (" + std::strerror(errno) + ")");
        return service_exit::kExitRejected;
    }
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (record.is_discarded()) {
        out.error(o.record_file + " is not a JSON document");
        return service_exit::kExitRejected;
    }
    std::vector<std::string> problems = record_problems(record);
    const bool is_signed = record.is_object() && record.contains("signature") && record["signature"].is_object();
    std::string key_problem;
    if (!is_signed) {
        problems.push_back("the record is not signed");
    } else if (problems.empty()) {
        RecordSignature s;
        s.algorithm = record["signature"]["algorithm"].get<std::string>();
        s.public_key = record["signature"]["public_key"].get<std::string>();
        s.value = record["signature"]["value"].get<std::string>();
        std::string reason;
        const SignatureCheck check = VerifyRecordBytes(record_signed_bytes(record), s, o.public_key, &reason);
        if (check == SignatureCheck::KeyUnreadable) {
            out.error(reason);
            return service_exit::kExitRejected;
        }
        if (check != SignatureCheck::Valid) problems.push_back(reason);
        out.doc()["signer_public_key"] = s.public_key;
    }
    const bool valid = problems.empty();
    out.doc()["valid"] = valid;
    out.doc()["signed"] = is_signed;
    out.doc()["key_checked"] = !o.public_key.empty();
    out.doc()["problems"] = problems;
    if (valid) {
        out.text("%s: valid, signed with Ed25519 key %s%s\n", o.record_file.c_str(),
                 record["signature"]["public_key"].get<std::string>().c_str(),
                 o.public_key.empty() ? " (the key it carries: give --public-key to check who signed it)"
                                      : (", the key in " + o.public_key).c_str());
        return service_exit::kExitOk;
    }
    for (const std::string& p : problems) out.error(o.record_file + ": " + p);
    return service_exit::kExitFailed;
}
