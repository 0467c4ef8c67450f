// SPDX-License-Identifier: Apache-2.0
// A drive's self-test results as the service shows them: in health and status (the log), and
// by selftest (the result of the test it followed).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include <morrowkeep/health/self_test.h>

nlohmann::json self_test_entry_json(const SelfTestEntry& entry);
// The document's self_test_log: offered, in_progress, percent_done, entries (newest first); read
// false with the failure when it could not be read.
nlohmann::json self_test_log_json(const SelfTestLog& log);
// One line of a result: "short     passed   at 1234 h  (completed without error)", with the
// failing LBA and segment where the drive names them.
std::string self_test_entry_text(const SelfTestEntry& entry);
// The log's lines for health; empty where the drive offers no self-test or the log is empty with
// nothing under way.
std::string self_test_log_text(const SelfTestLog& log);
