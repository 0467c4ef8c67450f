// The Orvane controller of a simulated SATA drive, as the maintenance library sees it: the
// vendor-command unlock gate, normal, boot and burner code, program RAM, flash sections,
// registers with the boot-request words and the copy engine, the system-information and info
// blocks, erase-all and pre-format, and the jump after which the drive may come back elsewhere.
//
// The running code is read from the firmware revision that IDENTIFY reports (the identity
// feature's `firmware` key): "S9R" boot code, "S9B" burner code, anything else normal code. A
// jump changes that key to the revision of the code the controller restarts on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/model/features.h"
#include "sim/model/machine.h"

namespace sim {
namespace controller {

enum class Code { Normal, Boot, Burner };

Code running_code(const Drive& d);

uint32_t le32(const uint8_t* p);
void put_le32(uint8_t* p, uint32_t v);
// A key holding hexadecimal digits.
uint32_t hex_key(const Drive& d, Key key);

// Grows a blob to `size` bytes, new bytes set to `fill`.
std::vector<uint8_t>& blob_at_least(Drive& d, const std::string& name, size_t size, uint8_t fill);
// Copies `len` bytes from a blob at `offset`; bytes the blob does not hold read as `fill`.
void read_blob(const Drive& d, const std::string& name, size_t offset, uint8_t* out, size_t len, uint8_t fill);

// The register file: every register reads what was last written to it, 0 after a restart.
uint32_t register_value(const Drive& d, uint32_t address);
void set_register(Drive& d, uint32_t address, uint32_t value);

using Handler = void (*)(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);

// The command handlers, each called once the gate and the running code allowed the command and
// its transfer had the expected size.
void jump(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void program_pram(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void verify_pram(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void program_flash(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void program_flash2(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void verify_flash(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void verify_flash2(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void write_register(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void read_register(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void direct_write_sram(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void read_sysinfo(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void read_info(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void write_info(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void preformat(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void preformat_write_info(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);
void erase_all(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply);

// What a restart forgets: registers, the copy engine, the unlock, the bank positions.
void forget_on_restart(Drive& d);
// Switched off and on in normal code, the controller reports the firmware revision its info block
// holds: an update's new revision shows from the next start on, not at once.
void start_after_power_cycle(Drive& d);
// Flash code that the burner may start: a normal-code header in the flash.
bool normal_code_in_flash(const Drive& d);

// Blob names.
extern const char kPram[];
extern const char kIccm[];
extern const char kFlashHeader[];
extern const char kFlashCommon[];
extern const char kFlashBank[];
extern const char kInfoBlock[];

}  // namespace controller
}  // namespace sim
