// SPDX-License-Identifier: Apache-2.0
#include "service/record_audit.h"

#include <unistd.h>

#include <cstdlib>

#include "erase/record_signature.h"
#include "service/config.h"

namespace {

// The order is: a non-empty SUDO_USER (the person behind sudo rather than root), then the
// terminal's login name, then LOGNAME, then USER, and last "uid N" from the real user id.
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

std::string host_name() {
    // The buffer is zeroed and one byte is kept back, so the name is always NUL-terminated even
    // when gethostname cuts it short. On failure the host is the empty string.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

enum class Type { String, Integer, Object, StringOrNull, ObjectOrNull };

// A field that is not required may be absent, but when it is present its type is still checked.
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
        // is_number_integer is true for both signed and unsigned whole numbers; a value such as
        // 1.0, parsed as a float, fails.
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
    // A value that is not a string never matches, so a caller that also checks the type reports
    // both problems.
    if (!v.is_string()) return false;
    for (const char* value : values)
        if (v.get<std::string>() == value) return true;
    return false;
}

}  // namespace

bool record_setting(const Options& o, const Device& d, RecordSetting* s, Output& out) {
    // The operator and host are filled in before the configuration is loaded, so they are set even
    // when this returns false.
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
    // The caller's record is copied, so it keeps its signature. The copy loses its signature only
    // when it is an object, and it is written compact with keys in the map's sorted order, with
    // bad UTF-8 replaced by U+FFFD.
    nlohmann::json unsigned_record = record;
    if (unsigned_record.is_object()) unsigned_record.erase("signature");
    return unsigned_record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool sign_record(nlohmann::json* record, const std::string& key_path, std::string* error) {
    // Bytes that are not UTF-8 are written replaced, and the signed bytes replace them the same
    // way: what a reader of the file gets back is what was signed.
    RecordSignature signature;
    // record_signed_bytes drops any earlier signature, so signing an already signed record covers
    // the same bytes and then overwrites the old signature.
    if (!SignRecordBytes(key_path, record_signed_bytes(*record), &signature, error)) return false;
    (*record)["signature"] = {
        {"algorithm", signature.algorithm}, {"public_key", signature.public_key}, {"value", signature.value}};
    return true;
}

std::vector<std::string> record_problems(const nlohmann::json& r) {
    std::vector<std::string> problems;
    // A non-object record gets this single problem and no field checks.
    if (!r.is_object()) return {"the record is not a JSON object"};
    for (const Field& f : kFields) {
        if (!r.contains(f.name)) {
            if (f.required) problems.push_back(std::string("missing field: ") + f.name);
            continue;
        }
        if (!has_type(r[f.name], f.type))
            problems.push_back(std::string("field ") + f.name + ": " + type_name(f.type) + " expected");
    }
    // The version is compared only when it is already an integer, so a wrong type is reported
    // once, by the loop above.
    if (r.contains("record_version") && r["record_version"].is_number_integer() &&
        r["record_version"] != kRecordVersion)
        problems.push_back("field record_version: " + std::to_string(kRecordVersion) + " expected");
    if (r.contains("category") && !r["category"].is_null() && !one_of(r["category"], {"Clear", "Purge"}))
        problems.push_back("field category: Clear, Purge or null expected");
    // A non-string outcome is reported twice: once by the type check and once here.
    if (r.contains("outcome") && !one_of(r["outcome"], {"erased", "started", "failed"}))
        problems.push_back("field outcome: erased, started or failed expected");
    // A json value compared with a string is unequal whenever it is not that exact string, so a
    // non-string tool also lands here.
    if (r.contains("tool") && r["tool"] != "morrowkeep-service")
        problems.push_back("field tool: morrowkeep-service expected");
    // The inner keys are checked only when the outer field is an object; any other type was
    // already reported above.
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
