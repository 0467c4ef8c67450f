// Program RAM in 64 KiB windows, and the flash sections of the normal code: the header, the
// common section in 64 KiB chunks and the bank section, which is written and read back in
// sequence (programming the header restarts the bank writes, reading it back the bank reads).
#include <cstring>

#include "sim/model/controller.h"

namespace sim {
namespace controller {

namespace {

const size_t kWindow = 64 * 1024;
const size_t kPramWindows = 8;
const size_t kHeaderBytes = 2048;
const uint8_t kHeaderSection = 0;
const uint8_t kCommonSection = 1;
const uint8_t kErasedFlash = 0xFF;

// A command listed in `corrupt` is kept with its last byte inverted, so that a read-back differs.
void store(Drive& d, const char* blob, size_t offset, const AtaCommand& cmd, uint8_t fill, const char* name) {
    std::vector<uint8_t>& b = blob_at_least(d, blob, offset + cmd.len, fill);
    std::memcpy(b.data() + offset, cmd.data, cmd.len);
    if (cmd.len && d.listed(Key::Corrupt, name)) b[offset + cmd.len - 1] ^= 0xFF;
}

// Where a section command lands; false for a place the section does not have.
bool flash_place(const AtaCommand& cmd, const char** blob, size_t* offset) {
    uint8_t section = cmd.lba_high(), chunk = cmd.lba_mid();
    if (section == kHeaderSection) {
        if (chunk != 0 || cmd.len > kHeaderBytes) return false;
        *blob = kFlashHeader;
        *offset = 0;
        return true;
    }
    if (section == kCommonSection) {
        *blob = kFlashCommon;
        *offset = chunk * kWindow;
        return true;
    }
    return false;
}

}  // namespace

void program_pram(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    size_t offset = cmd.lba_high() * kWindow;
    if (offset + cmd.len > kPramWindows * kWindow) return reply.abort();
    store(d, kPram, offset, cmd, 0, "ispprogrampram");
}

void verify_pram(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    size_t offset = cmd.lba_high() * kWindow;
    if (offset + cmd.len > kPramWindows * kWindow) return reply.abort();
    read_blob(d, kPram, offset, cmd.data, cmd.len, 0);
}

void program_flash(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    const char* blob;
    size_t offset;
    if (!flash_place(cmd, &blob, &offset)) return reply.abort();
    store(d, blob, offset, cmd, kErasedFlash, "ispprogramflash");
    if (blob == kFlashHeader) d.set_num(Key::BankWriteAt, 0);
}

void verify_flash(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    const char* blob;
    size_t offset;
    if (!flash_place(cmd, &blob, &offset)) return reply.abort();
    read_blob(d, blob, offset, cmd.data, cmd.len, kErasedFlash);
    if (blob == kFlashHeader) d.set_num(Key::BankReadAt, 0);
}

void program_flash2(Machine&, Drive& d, AtaCommand& cmd, AtaReply&) {
    size_t at = static_cast<size_t>(d.num(Key::BankWriteAt));
    store(d, kFlashBank, at, cmd, kErasedFlash, "ispprogramflash2");
    d.set_num(Key::BankWriteAt, static_cast<long long>(at + cmd.len));
}

void verify_flash2(Machine&, Drive& d, AtaCommand& cmd, AtaReply&) {
    size_t at = static_cast<size_t>(d.num(Key::BankReadAt));
    read_blob(d, kFlashBank, at, cmd.data, cmd.len, kErasedFlash);
    d.set_num(Key::BankReadAt, static_cast<long long>(at + cmd.len));
}

}  // namespace controller
}  // namespace sim
