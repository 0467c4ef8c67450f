// SMART READ DATA: the 512-byte attribute table with a few attributes taken from the drive's
// keys and the checksum that makes the sector add up to zero.
#include <cstring>

#include "sim/model/features.h"

namespace sim {

namespace {

const uint8_t kSmart = 0xB0;
const uint8_t kReadData = 0xD0;

const char* smart_name_of(const Drive&, const AtaCommand& cmd) {
    bool signature = cmd.lba_mid() == 0x4F && cmd.lba_high() == 0xC2;
    return cmd.command == kSmart && (cmd.feature & 0xFF) == kReadData && signature ? "smart-read-data" : nullptr;
}

void put_attribute(uint8_t* table, int slot, uint8_t id, uint16_t flags, uint8_t value, uint64_t raw) {
    uint8_t* a = table + 2 + slot * 12;
    a[0] = id;
    a[1] = static_cast<uint8_t>(flags);
    a[2] = static_cast<uint8_t>(flags >> 8);
    a[3] = value;  // current
    a[4] = value;  // worst
    for (int i = 0; i < 6; ++i) a[5 + i] = static_cast<uint8_t>(raw >> (8 * i));
}

void read_data(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    if (!transfers(cmd, false, 512)) return reply.abort();
    uint8_t* t = cmd.data;
    std::memset(t, 0, 512);
    t[0] = 0x10;  // revision 16
    put_attribute(t, 0, 9, 0x0032, 100, static_cast<uint64_t>(d.num(Key::PowerOnHours)));
    put_attribute(t, 1, 12, 0x0032, 100, static_cast<uint64_t>(d.num(Key::PowerCycles)));
    put_attribute(t, 2, 194, 0x0022, static_cast<uint8_t>(100 - d.num(Key::Temperature)),
                  static_cast<uint64_t>(d.num(Key::Temperature)));
    t[362] = 0x02;  // off-line data collection completed
    t[367] = 0x5B;  // off-line and self-test capabilities
    t[368] = 0x03;  // saves attributes after power saving
    t[370] = 0x01;  // error logging supported
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + t[i]);
    t[511] = static_cast<uint8_t>(-sum);
}

}  // namespace

Feature smart_feature() {
    return Feature{
        "smart",
        {
            {Key::PowerOnHours, kSata, "1234", valid_uint, true, true},
            {Key::PowerCycles, kSata, "56", valid_uint, true, true},
            {Key::Temperature, kSata, "35", [](const std::string& v) { return valid_uint(v) && std::stoll(v) <= 99; },
             true, true},
        },
        {AtaFeature{smart_name_of, read_data}},
        {},
    };
}

}  // namespace sim
