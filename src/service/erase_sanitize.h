// SPDX-License-Identifier: Apache-2.0
// SANITIZE DEVICE to completion, for the erase commands.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/cli.h"
#include "service/device_open.h"
#include "service/output.h"

// CRYPTO SCRAMBLE EXT, or BLOCK ERASE EXT when `block`, behind the guard, polled to its end
// unless --no-wait. Returns the exit status.
int sanitize(const Options& options, Device& device, Output& out, bool block);

// What one look at a sanitize under way found, on either kind of drive.
struct SanitizeProgress {
    bool read = false;         // the status was read
    bool drive_error = false;  // not read: the drive ended the status command with an error
    bool in_progress = false, completed = false;
    bool failed = false;  // read: the drive reports the sanitize failed
    unsigned percent = 0;
    std::string reason;  // when not read
};

// Reads the status with `read` until the sanitize is no longer in progress, drawing `operation`'s
// progress lines (progress_lines.h) between looks; returns the last status.
SanitizeProgress poll_sanitize(const Options& options, const char* operation,
                               const std::function<SanitizeProgress()>& read);
// The status's fields in the JSON document: sanitize_state, progress_percent.
void put_sanitize_status(nlohmann::json& j, const SanitizeProgress& s);
// The text and document of a sanitize left to run in the background (--no-wait).
int sanitize_started(Output& out, const char* operation, const std::string& path);
