// SPDX-License-Identifier: Apache-2.0
// Opening the device of a command that only SATA drives take (the ATA security and sanitize
// commands), and the password such a command needs.
#pragma once

#include "erase/security_steps.h"
#include "service/cli.h"
#include "service/device_open.h"
#include "service/output.h"

// Opens the command's device: an NVMe device is a usage error, and every failure is said on
// `out`. Returns kExitOk with `d` open, else the status to end with (nothing open then).
int open_sata_device(const Options& o, Access access, Device* d, Output& out);

// The password from --password-file or the terminal, user or --master as the options say.
// Returns kExitOk, else the status to end with (said on `out`).
int take_security_password(const Options& o, SecurityPassword* password, Output& out);
