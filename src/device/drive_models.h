// SPDX-License-Identifier: Apache-2.0
// Which drives are Tarvik's, in one table: the model names the drives report, and the firmware
// revision prefixes of the controller's code (normal, boot and burner code), by which the
// firmware library also tells which code a drive runs. A drive re-initialised with a default
// info block reports a model without the maker's name, so its revision says it.
#pragma once

#include <string>

enum class ControllerCode { None, Normal, Boot, Burner };

// The controller code a firmware revision belongs to, by its first three characters.
ControllerCode controller_code(const char* revision);

// True when the model or the firmware revision is one of the table's.
bool is_tarvik_drive(const std::string& model, const std::string& firmware);
