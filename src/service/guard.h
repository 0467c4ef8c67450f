// The guard of every command that changes a drive: without --yes-i-know-what-i-am-doing it shows
// the drive and what would happen, and stops before anything beyond identification is sent.
#pragma once

#include <string>

#include "service/device_open.h"
#include "service/output.h"

// True when the command may go on. Otherwise reports and the caller returns service_exit::kExitGuard.
bool guard_allows(bool given, const Device& device, const std::string& what_would_happen, Output& out);
