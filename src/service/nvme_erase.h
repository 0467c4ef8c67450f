// SPDX-License-Identifier: Apache-2.0
// Erasing an NVMe drive: `erase secure` as Format NVM with a secure erase setting, `erase
// sanitize` as Sanitize polled to completion through the Sanitize Status log, and `erase status`
// from that log. What the controller offers (FNA, SANICAP) is checked before anything is sent,
// and every namespace an erasure reaches must be free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/cli.h"
#include "service/device_open.h"
#include "service/erase_sanitize.h"
#include "service/guard.h"
#include "service/output.h"

// True for `erase secure` and `erase sanitize` on an NVMe device.
bool nvme_erase_command(const Options& options);

// Opens the device of an NVMe erase command: a namespace or the controller for a format, the
// controller for a sanitize (which reaches every namespace); the SATA-only options are a usage
// error. Returns kExitOk with `d` open, else the status (said on
// `out`, nothing open).
int open_nvme_erase_device(const Options& options, Device* d, Output& out);

// The erasure itself, behind the guard (its decision left in `guard` for the caller to render).
// Returns the exit status; the document holds the method, the technique and the outcome for the
// record.
int nvme_erase(const Options& options, Device& d, Output& out, GuardDecision& guard);

// `erase status` on an NVMe device: the Sanitize Status log.
EraseStatusResult nvme_erase_status(const Options& options);

// What a format reaches, from FNA and the path: the namespace named, or all of them.
struct FormatScope {
    bool all = false;        // every namespace of the controller is erased
    bool crypto_ok = false;  // FNA bit 2: a cryptographic erase is offered
    std::string why_all;     // why all: "the controller formats all namespaces together", ...
};
FormatScope format_scope(uint8_t fna, bool controller_path);
