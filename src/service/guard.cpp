/*
 * Decides whether a command that changes a drive may go ahead, and renders that decision. Text
 * output shows the drive and the intended change only on a refusal. JSON carries the intended
 * change whenever the guard was reached.
 */
#include "service/guard.h"

GuardDecision guard_decide(bool given, const Device& device, const std::string& what) {
    GuardDecision g;
    g.asked = true;
    g.allowed = given;
    g.would = what;
    if (!given)
        g.refusal = "refusing to change " + device.path + " without --yes-i-know-what-i-am-doing; nothing was sent";
    return g;
}

void render_guard_text(const GuardDecision& g, const Device& device, Output& out) {
    if (!g.asked || g.allowed) return;
    out.text("%s", identity_text(device).c_str());
    out.text("This would: %s\n", g.would.c_str());
}

void render_guard_json(const GuardDecision& g, Output& out) {
    if (g.asked) out.doc()["would"] = g.would;
}
