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
    return register_value(d, kBootRequestRegister1) == hex_key(d, Key::BootWord1) &&
           register_value(d, kBootRequestRegister2) == hex_key(d, Key::BootWord2);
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

Key revision_key(Code code) {
    switch (code) {
        case Code::Boot: return Key::BootFirmware;
        case Code::Burner: return Key::BurnerFirmware;
        default: return Key::NormalFirmware;
    }
}

// Takes the first entry of the `reappear` list: same, never or the node it comes back at.
void reappear(Machine& m, Drive& d) {
    std::string list = d.get(Key::Reappear);
    size_t comma = list.find(',');
    std::string where = list.substr(0, comma);
    d.set(Key::Reappear, comma == std::string::npos ? "same" : list.substr(comma + 1));
    if (where == "never")
        d.set(Key::Present, "0");
    else if (where != "same")
        m.rename(d.path, where);  // an occupied node keeps the drive where it was
}

}  // namespace

bool normal_code_in_flash(const Drive& d) {
    const std::vector<uint8_t>* header = d.find_blob(kFlashHeader);
    return header && header->size() >= 2 && (*header)[0] == 'I' && (*header)[1] == 'D';
}

void forget_on_restart(Drive& d) {
    d.registers.clear();
    for (Key key : {Key::ReadAddress, Key::CopyBusy, Key::BankWriteAt, Key::BankReadAt}) d.reset(key);
    d.set(Key::Unlocked, "0");
}

void jump(Machine& m, Drive& d, AtaCommand&, AtaReply&) {
    Code from = running_code(d), to = next_code(d);
    if (to != from) {
        if (from == Code::Normal) d.set(Key::NormalFirmware, d.get(Key::Firmware));
        d.set(Key::Firmware, d.get(revision_key(to)));
    }
    forget_on_restart(d);
    d.set_num(Key::Jumps, d.num(Key::Jumps) + 1);
    reappear(m, d);
}

}  // namespace controller
}  // namespace sim
