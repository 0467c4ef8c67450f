// The real-kernel tier's files (tests/kernel/), for the tests that hold the simulator to what the
// tier expects from the real kernel.
#pragma once

#include <string>
#include <vector>

// Whole contents of a file of the tier, by its name below tests/kernel/.
std::string kernel_tier_file(const std::string& relative);

// The same, or empty when the tier has no such file.
std::string kernel_tier_optional_file(const std::string& relative);

// The value of NAME=VALUE or NAME="VALUE" in devices.sh; throws when there is none.
std::string kernel_tier_device_setting(const std::string& name);

// The words of the guest row NAME in cases.sh (guest NAME STATUS INPUT PROGRAM ARG...); empty when
// there is none.
std::vector<std::string> kernel_tier_row(const std::string& name);

// Output put through expected/ROW.sed, as the tier does before it compares; unchanged when the
// row has none.
std::string kernel_tier_filtered(const std::string& row, const std::string& output);

// The line of expected/FILE that begins with "PROBE: ", with its line end; empty when there is none.
std::string kernel_tier_probe_line(const std::string& file, const std::string& probe);
