// SPDX-License-Identifier: Apache-2.0
// erase overwrite: FFh over every sector with direct I/O where the drive takes it, the failing
// chunk's first sector and the system's reason when a write fails, and --verify: the drive read
// back, whole or an even sample. A result value, computed without printing, and its text and
// JSON forms.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <morrowkeep/erase/full_erase.h>
#include "erase/read_back.h"
#include "service/cli.h"
#include "service/device_open.h"
#include "service/output.h"

// One chunk in this many is read by --verify=sample.
inline constexpr unsigned kVerifySamplePer = 100;

struct VerifyResult {
    bool asked = false;
    bool sample = false;
    ReadBackOutcome read;
};

struct OverwriteResult {
    OverwriteOutcome write;
    VerifyResult verify;
};

// The system's text for an errno; a write that wrote nothing has its own.
std::string failure_reason(int error);

// Reads the drive back as --verify says (nothing when it was not given); `pattern` as for
// ReadBack (0xFF after an overwrite, -1 after a security erase).
VerifyResult verify_erasure(const Options& o, int fd, int pattern);

// The verification's text lines and its document entry ("verification", which the record takes);
// false when it found a difference or a sector it could not read.
bool report_verification(const VerifyResult& v, const std::string& path, Output& out);

// The overwrite's text, document entries and exit status.
int report_overwrite(const OverwriteResult& r, const Device& d, Output& out);
