// SPDX-License-Identifier: Apache-2.0
// SANITIZE DEVICE to completion, for the erase commands.
#pragma once

#include "service/cli.h"
#include "service/device_open.h"
#include "service/output.h"

// CRYPTO SCRAMBLE EXT, or BLOCK ERASE EXT when `block`, behind the guard, polled to its end
// unless --no-wait. Returns the exit status.
int sanitize(const Options& options, Device& device, Output& out, bool block);
