// SPDX-License-Identifier: Apache-2.0
// The record of an erasure (--record FILE): drive identity, method and technique, tool and
// version, start and end times, outcome and verification. The file is made before anything is
// sent (a path that cannot take it, or that is not a regular file, stops the erase), and written
// atomically once the run's exit status is final: a temporary file beside it (mode 0600), fsync,
// rename, fsync of the folder. The password is never in it.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "service/output.h"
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

    // Checks that a record can be made at `path`. False with `error` set.
    bool begin(const std::string& path, std::string* error);
    // The record (as build made it, and signed) written beside the path, again when called again.
    // False with `error` set (the file is then left as it was).
    bool stage(const nlohmann::json& record, std::string* error);
    // The staged record put in place.
    bool place(std::string* error);
    // The record of the command's document and its exit status, as it is written.
    static nlohmann::json build(const nlohmann::json& document, int exit_status, time_t start, time_t end,
                                const RecordSetting& setting = RecordSetting());

private:
    std::string path_;
    FileReplacement file_;
};

// Ends an erasure's run with its record (--record): written now, so that a record that cannot be
// written fails the run in its report, and put in place once the report has been written, written
// again first when writing the report changed the exit status; signed with the Ed25519 private
// key at `sign_key` where one is named. The document gets the record. Returns the run's status: a
// record that could not be written fails a run that had succeeded.
int record_erasure(std::shared_ptr<ErasureRecord> record, const std::string& command, int status, time_t start,
                   const RecordSetting& setting, const std::string& sign_key, Output& out);
