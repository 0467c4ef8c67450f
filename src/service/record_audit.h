// SPDX-License-Identifier: Apache-2.0
// What makes an erasure record one an auditor accepts: who, where and the drive's state before
// (RecordSetting), the Ed25519 signature over the record's bytes (--sign-key), and the checks of
// `record verify`: every field there with its type, and the signature.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/cli.h"
#include "service/device_open.h"
#include "service/erase_record.h"
#include "service/output.h"

// The operator (--operator, else the user who ran sudo, else the login name), the host, the
// location of the configuration ([record] location) and the drive's security state as it was
// opened. False (reported) when the configuration cannot be read.
bool record_setting(const Options& o, const Device& d, RecordSetting* setting, Output& out);

// The bytes a signature covers: the record without its "signature", as compact JSON with its keys
// in order, which reading and writing the file does not change.
std::string record_signed_bytes(const nlohmann::json& record);

// Adds "signature" to `record`, made with the Ed25519 private key in `key_path`. False with
// `error` set.
bool sign_record(nlohmann::json* record, const std::string& key_path, std::string* error);

// What is wrong with the record's fields: one line each (a missing field, a field of the wrong
// type or value); none for a record of the current format.
std::vector<std::string> record_problems(const nlohmann::json& record);
