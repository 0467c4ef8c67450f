// Controller registers: writes through Write4ByteReg, reads through an address latched with
// DirectWriteSRAM and Read4ByteReg, and the copy engine that moves I-code out of program RAM.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/model/controller.h"

namespace sim {
namespace controller {

namespace {

const uint32_t kCopySource = 0xFC001008u;
const uint32_t kCopyDestination = 0xFC001028u;
const uint32_t kCopyLength = 0xFC00102Cu;
const uint32_t kCopyControl = 0xFC001000u;
const uint32_t kCopyBusy = 0x1;
const size_t kIccmSize = 256 * 1024;
const uint8_t kReadLatchWindow = 0x33;  // DirectWriteSRAM LBA high that latches a read address

bool valid_width(uint8_t width) { return width == 1 || width == 2 || width == 4; }

uint32_t width_mask(uint8_t width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// Copies from program RAM into the I-code memory at iccm-base; a destination outside it takes
// nothing. The busy bit then stays up for copy-polls reads.
void start_copy(Drive& d) {
    uint32_t source = register_value(d, kCopySource);
    uint32_t destination = register_value(d, kCopyDestination);
    uint32_t length = register_value(d, kCopyLength);
    uint32_t base = hex_key(d, Key::IccmBase);
    if (destination >= base && static_cast<uint64_t>(destination - base) + length <= kIccmSize) {
        std::vector<uint8_t> bytes(length);
        read_blob(d, kPram, source, bytes.data(), length, 0);
        std::vector<uint8_t>& iccm = blob_at_least(d, kIccm, destination - base + length, 0);
        std::memcpy(iccm.data() + (destination - base), bytes.data(), length);
    }
    d.set_num(Key::CopyBusy, d.num(Key::CopyPolls));
}

}  // namespace

uint32_t register_value(const Drive& d, uint32_t address) {
    auto it = d.registers.find(address);
    return it == d.registers.end() ? 0 : it->second;
}

void set_register(Drive& d, uint32_t address, uint32_t value) { d.registers[address] = value; }

void write_register(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    uint8_t width = cmd.lba_mid();
    if (!valid_width(width)) return reply.abort();
    uint32_t address = le32(cmd.data), value = le32(cmd.data + 4);
    uint32_t mask = width_mask(width);
    uint32_t now = (register_value(d, address) & ~mask) | (value & mask);
    set_register(d, address, now);
    if (address == kCopyControl && (value & mask & kCopyBusy)) start_copy(d);
}

void direct_write_sram(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    // Only the register-read mailbox is modelled.
    if ((cmd.count & 0xFF) != 1 || cmd.lba_mid() != 0 || cmd.lba_high() != kReadLatchWindow) return reply.abort();
    char text[16];
    std::snprintf(text, sizeof text, "%08X", le32(cmd.data));
    d.set(Key::ReadAddress, text);
}

void read_register(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    uint8_t width = cmd.lba_mid();
    if (!valid_width(width) || d.get(Key::ReadAddress).empty()) return reply.abort();
    uint32_t address = hex_key(d, Key::ReadAddress);
    uint32_t value = register_value(d, address);
    if (address == kCopyControl && (value & kCopyBusy)) {
        long long busy = d.num(Key::CopyBusy);
        if (busy > 0) {
            d.set_num(Key::CopyBusy, busy - 1);
        } else {
            value &= ~kCopyBusy;
            set_register(d, address, value);
        }
    }
    std::memset(cmd.data, 0, cmd.len);
    put_le32(cmd.data, value & width_mask(width));
}

}  // namespace controller
}  // namespace sim
