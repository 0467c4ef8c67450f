#include "service/guard.h"

bool guard_allows(bool given, const Device& device, const std::string& what, Output& out) {
    out.doc()["would"] = what;
    if (given) return true;
    out.text("%s", identity_text(device).c_str());
    out.text("This would: %s\n", what.c_str());
    out.error("refusing to change " + device.path + " without --yes-i-know-what-i-am-doing; nothing was sent");
    return false;
}
