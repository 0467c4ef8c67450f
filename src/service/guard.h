// The guard of every command that changes a drive: without --yes-i-know-what-i-am-doing it shows
// the drive and what would happen, and stops before anything beyond identification is sent.
#pragma once

#include <string>

#include "service/device_open.h"
#include "service/output.h"

// What the guard decided for one command on one drive. A command keeps it in its result and
// renders it with the renderers below, before its own error.
struct GuardDecision {
    bool asked = false;    // the command reached the guard: the fields below hold
    bool allowed = false;  // the guard flag was given
    std::string would;     // what the command would do to the drive
    std::string refusal;   // not allowed: the error to end with (service_exit::kExitGuard)
};

GuardDecision guard_decide(bool given, const Device& device, const std::string& what_would_happen);

// The drive and what would happen, on a refusal; the refusal itself is the caller's error.
void render_guard_text(const GuardDecision& guard, const Device& device, Output& out);
// "would", whether allowed or not.
void render_guard_json(const GuardDecision& guard, Output& out);
