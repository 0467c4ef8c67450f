// SPDX-License-Identifier: Apache-2.0
// Opening the device of a command that only SATA drives take (the ATA security and sanitize
// commands), and the password such a command needs.
#pragma once

#include <morrowkeep/erase/security_steps.h>
#include "service/cli.h"
#include "service/device_open.h"
#include "service/output.h"

// A command that changes the drive opens it exclusively, which also refuses a partition and a disk
// in use; one that reads shares it.
inline Access command_access(const Options& o) { return o.changes_drive ? Access::Exclusive : Access::Shared; }

// Opens the command's device as command_access says: an NVMe device is a usage error, and every
// failure is said on `out`. Returns service_exit::kExitOk with `d` open, else the status to end with (nothing
// open then).
int open_sata_device(const Options& o, Device* d, Output& out);

// The password from --password-file or the terminal, user or --master as the options say.
// Returns service_exit::kExitOk, else the status to end with (said on `out`).
int take_security_password(const Options& o, SecurityPassword* password, Output& out);
