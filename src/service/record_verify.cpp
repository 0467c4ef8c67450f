// SPDX-License-Identifier: Apache-2.0
// record verify FILE [--public-key FILE]: the record's fields and their types, then its signature.
// A file of its own: the statically linked rescue program, which has no libcrypto to check a
// signature with, links record_verify_none.cpp instead and leaves the JSON parser out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "erase/record_signature.h"
#include "service/commands.h"
#include "service/exit_status.h"
#include "service/record_audit.h"
#include "sys/retry_io.h"

namespace {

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

}  // namespace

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
