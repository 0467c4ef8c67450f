// SPDX-License-Identifier: Apache-2.0
// Bytes a drive or a command line holds, made fit for formats that carry UTF-8 only.
#pragma once

#include <string>

// `bytes` as valid UTF-8: each maximal piece that is not UTF-8 becomes U+FFFD, as JSON and the
// node exporter's readers expect.
std::string valid_utf8(const std::string& bytes);
// `bytes` as lower-case hex, two digits a byte: the raw identity beside its readable form.
std::string hex_bytes(const std::string& bytes);
// `bytes` fit for a terminal: control bytes (C0, DEL, and C1 raw or in UTF-8) as \xNN and a
// backslash as two, so that a drive's identity cannot move the cursor or retitle the window and
// the text still tells every byte. Other bytes, UTF-8 or not, as they are.
std::string terminal_safe(const std::string& bytes);
