// SPDX-License-Identifier: Apache-2.0
// The image's header check as the service runs it: for `firmware check` and before any firmware
// flow sends a byte.
#pragma once

#include <string>

// Checks the image held in `bytes` with the library's header check; mode 1 checks the normal code's
// header as well, mode 0 the burner part only. `message` gets what the check printed, trimmed.
bool image_header_passes(const std::string& bytes, int mode, std::string* message);
