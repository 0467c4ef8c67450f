// SPDX-License-Identifier: Apache-2.0
// Bytes a drive or a command line holds, made fit for formats that carry UTF-8 only.
#pragma once

#include <string>

// `bytes` as valid UTF-8: each maximal piece that is not UTF-8 becomes U+FFFD, as JSON and the
// node exporter's readers expect.
std::string valid_utf8(const std::string& bytes);
// `bytes` as lower-case hex, two digits a byte: the raw identity beside its readable form.
std::string hex_bytes(const std::string& bytes);
