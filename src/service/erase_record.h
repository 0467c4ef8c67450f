// SPDX-License-Identifier: Apache-2.0
// The record of an erasure (--record FILE): drive identity, method and technique, tool and
// version, start and end times, outcome and verification. The file is made before anything is
// sent (a path that cannot take it stops the erase), and written atomically at the end: a
// temporary file beside it (mode 0600), fsync, rename, fsync of the folder. The password is
// never in it.
#pragma once

#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "sys/file_replace.h"

// What the record says beyond the command's document: who erased, on which host, where, and the
// drive's security state before the erasure (null where it has none).
struct RecordSetting {
    std::string operator_name, host, location;
    nlohmann::json security_state_before;
};

// The record's format: 2 added the operator, the host, the location, the category and the
// security state before, and the signature.
constexpr int kRecordVersion = 2;

class ErasureRecord {
public:
    ErasureRecord() = default;  // a temporary file never committed is removed with the object
    ErasureRecord(const ErasureRecord&) = delete;
    ErasureRecord& operator=(const ErasureRecord&) = delete;

    // Makes the temporary file beside `path`. False with `error` set.
    bool begin(const std::string& path, std::string* error);
    // The record from the command's document and its exit status. False with `error` set (the
    // file is then left as it was).
    bool commit(const nlohmann::json& document, int exit_status, time_t start, time_t end, std::string* error);
    // The record as it is written, for the JSON document.
    static nlohmann::json build(const nlohmann::json& document, int exit_status, time_t start, time_t end,
                                const RecordSetting& setting = RecordSetting());
    // Writes a record already built (and signed). False with `error` set.
    bool commit(const nlohmann::json& record, std::string* error);

private:
    std::string path_;
    FileReplacement file_;
};
