// The system-information block, the info block, pre-format and erase-all.
#include <cstring>

#include "sim/model/controller.h"
#include "sim/model/identity.h"

namespace sim {
namespace controller {

namespace {

const size_t kBlock = 512;
const size_t kRevisionAt = 77;  // the normal code's firmware revision, 8 characters

// A drive that never had its info block written reports one made from its identity.
std::vector<uint8_t> default_info_block(const Drive& d) {
    std::vector<uint8_t> b(kBlock, 0);
    std::memcpy(b.data(), "OrVaNe", 6);
    put_ata_string(b.data() + 16, d.get(Key::Serial), 20);
    put_ata_string(b.data() + 36, d.get(Key::Model), 40);
    uint8_t revision[8];
    put_ata_string(revision, running_code(d) == Code::Normal ? d.get(Key::Firmware) : d.get(Key::NormalFirmware), 8);
    std::memcpy(b.data() + kRevisionAt, revision, 8);
    return b;
}

void store_info_block(Drive& d, const uint8_t* data) { d.blob(kInfoBlock).assign(data, data + kBlock); }

}  // namespace

void read_sysinfo(Machine&, Drive& d, AtaCommand& cmd, AtaReply&) {
    std::memset(cmd.data, 0, kBlock);
    put_le32(cmd.data + 208, static_cast<uint32_t>(d.num(Key::PhysicalUnits)));
    put_le32(cmd.data + 212, static_cast<uint32_t>(d.num(Key::UnitSectors)));
    put_le32(cmd.data + 216, static_cast<uint32_t>(d.num(Key::LogicalUnits)));
    cmd.data[229] = static_cast<uint8_t>(d.num(Key::SysinfoFlags));
}

void read_info(Machine&, Drive& d, AtaCommand& cmd, AtaReply&) {
    const std::vector<uint8_t>* b = d.find_blob(kInfoBlock);
    std::vector<uint8_t> block = b && b->size() == kBlock ? *b : default_info_block(d);
    std::memcpy(cmd.data, block.data(), kBlock);
}

void write_info(Machine&, Drive& d, AtaCommand& cmd, AtaReply&) { store_info_block(d, cmd.data); }

void preformat(Machine&, Drive& d, AtaCommand&, AtaReply&) { d.set_num(Key::Preformats, d.num(Key::Preformats) + 1); }

void preformat_write_info(Machine&, Drive& d, AtaCommand& cmd, AtaReply&) {
    store_info_block(d, cmd.data);
    d.set_num(Key::Preformats, d.num(Key::Preformats) + 1);
}

void start_after_power_cycle(Drive& d) {
    const std::vector<uint8_t>* b = d.find_blob(kInfoBlock);
    if (running_code(d) != Code::Normal || !b || b->size() != kBlock) return;
    // ATA string order: the first character of each pair in the word's high byte.
    std::string revision;
    for (size_t i = 0; i < 8; i += 2) {
        revision += static_cast<char>((*b)[kRevisionAt + i + 1]);
        revision += static_cast<char>((*b)[kRevisionAt + i]);
    }
    revision.erase(revision.find_last_not_of(std::string(" \0", 2)) + 1);
    // An erased or blank block names no revision: the drive keeps its own.
    if (revision.empty() || revision.find('\0') != std::string::npos) return;
    d.set(Key::Firmware, revision);
}

// Every block of the flash goes: the normal code and the info block with it.
void erase_all(Machine&, Drive& d, AtaCommand&, AtaReply&) {
    d.blob(kFlashHeader).clear();
    d.blob(kFlashCommon).clear();
    d.blob(kFlashBank).clear();
    d.blob(kInfoBlock).assign(kBlock, 0);
    d.reset(Key::BankWriteAt);
    d.reset(Key::BankReadAt);
    d.set_num(Key::Erases, d.num(Key::Erases) + 1);
}

}  // namespace controller
}  // namespace sim
