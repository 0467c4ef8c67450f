// SPDX-License-Identifier: Apache-2.0
// The image's header check as the service runs it: for `firmware check` and before any firmware
// flow sends a byte.
#pragma once

#include <string>

#include <morrowkeep/firmware/image.h>

// Checks the image held in `bytes` with the library's header check; mode 1 checks the normal code's
// header as well, mode 0 the burner part only. `check` gets which check failed and why.
bool image_header_passes(const std::string& bytes, int mode, ImageHeaderCheck* check);

// The check's verdict as the text report shows it: the check's progress text, then "OK" or the
// line that says why.
std::string image_check_text(const ImageHeaderCheck& check);
