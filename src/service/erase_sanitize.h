// SPDX-License-Identifier: Apache-2.0
// SANITIZE DEVICE to completion, for the erase commands.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/cli.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "service/guard.h"
#include "service/output.h"

// CRYPTO SCRAMBLE EXT, or BLOCK ERASE EXT when `block`, behind the guard (its decision left in
// `guard` for the caller to render), polled to its end unless --no-wait. Returns the exit status.
int sanitize(const Options& options, Device& device, Output& out, bool block, GuardDecision& guard);

// What one look at a sanitize under way found, on either kind of drive.
struct SanitizeProgress {
    bool read = false;         // the status was read
    bool drive_error = false;  // not read: the drive ended the status command with an error
    bool timed_out = false;    // not read: no answer within the time-out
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
// The document's entries and the text of a sanitize left to run in the background (--no-wait).
void put_sanitize_started(nlohmann::json& j);
void render_sanitize_started_text(Output& out, const char* operation, const std::string& path);

// After a command the SATA drive `d` aborted: when a sanitize is under way on it (which makes it
// abort everything else), a note naming it and erase status; else empty. Reads SANITIZE STATUS
// EXT only where IDENTIFY says the drive has the feature set.
std::string sanitize_under_way_note(const Device& d);

// What erase status found on one drive, on either kind: the sanitize's state, or why it could not
// be read. Opening a SATA drive says its own failure on the run's output (see sata_device.h);
// `error` holds every other failure.
struct EraseStatusResult {
    std::string path;  // as named
    bool opened = false;
    Device device;
    bool state_known = false;  // `sanitize` gives the document's sanitize_state
    bool unsupported = false;  // IDENTIFY says the drive has no sanitize: nothing was sent
    SanitizeProgress sanitize;
    std::string reason;  // the status could not be read
    std::string error;
    int status = service_exit::kExitOk;
};

void render_erase_status_text(const EraseStatusResult& result, Output& out);
void render_erase_status_json(const EraseStatusResult& result, Output& out);
