// Which code the controller restarts on after the jump command, and where the drive comes back.
#include <string>
#include <vector>

#include "sim/model/controller.h"

namespace sim {
namespace controller {

namespace {

const uint32_t kBootRequestRegister1 = 0xFC006008u;
const uint32_t kBootRequestRegister2 = 0xFC00600Cu;

bool boot_requested(const Drive& d) {
    return register_value(d, kBootRequestRegister1) == hex_key(d, "boot-word-1") &&
           register_value(d, kBootRequestRegister2) == hex_key(d, "boot-word-2");
}

Code next_code(const Drive& d) {
    switch (running_code(d)) {
        case Code::Normal: return boot_requested(d) ? Code::Boot : Code::Normal;
        // Boot code starts what was loaded into program RAM, if anything was.
        case Code::Boot: return d.find_blob(kPram) && !d.find_blob(kPram)->empty() ? Code::Burner : Code::Boot;
        // Without normal code in flash the controller falls back to its boot code.
        case Code::Burner: return normal_code_in_flash(d) ? Code::Normal : Code::Boot;
    }
    return Code::Normal;
}

const char* revision_key(Code code) {
    switch (code) {
        case Code::Boot: return "boot-firmware";
        case Code::Burner: return "burner-firmware";
        default: return "normal-firmware";
    }
}

// Takes the first entry of the `reappear` list: same, never or the node it comes back at.
void reappear(Machine& m, Drive& d) {
    std::string list = d.get("reappear");
    size_t comma = list.find(',');
    std::string where = list.substr(0, comma);
    d.set("reappear", comma == std::string::npos ? "same" : list.substr(comma + 1));
    if (where == "never")
        d.set("present", "0");
    else if (where != "same")
        m.rename(d.path, where);  // an occupied node keeps the drive where it was
}

}  // namespace

bool normal_code_in_flash(const Drive& d) {
    const std::vector<uint8_t>* header = d.find_blob(kFlashHeader);
    return header && header->size() >= 2 && (*header)[0] == 'I' && (*header)[1] == 'D';
}

void forget_on_restart(Drive& d) {
    std::vector<std::string> registers;
    for (const auto& kv : d.props)
        if (kv.first.compare(0, 4, "reg-") == 0) registers.push_back(kv.first);
    for (const std::string& key : registers) d.props.erase(key);
    d.props.erase("read-address");
    d.props.erase("copy-busy");
    d.props.erase("bank-write-at");
    d.props.erase("bank-read-at");
    d.set("unlocked", "0");
}

void jump(Machine& m, Drive& d, AtaCommand&, AtaReply&) {
    Code from = running_code(d), to = next_code(d);
    if (to != from) {
        if (from == Code::Normal) d.set("normal-firmware", d.get("firmware"));
        d.set("firmware", d.get(revision_key(to)));
    }
    forget_on_restart(d);
    d.set_num("jumps", d.num("jumps") + 1);
    reappear(m, d);
}

}  // namespace controller
}  // namespace sim
