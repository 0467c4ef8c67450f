// SMART on both kinds of drive. SATA: READ DATA (the attribute table with the checksum that makes
// the sector add up to zero), READ THRESHOLDS and RETURN STATUS (the verdict in LBA mid / high).
// NVMe: the SMART / Health Information log (02h) of Get Log Page.
#include <cstring>
#include <map>
#include <sstream>

#include "sim/model/error_log.h"
#include "sim/model/features.h"
#include "sim/model/log_commands.h"
#include "sim/model/self_test.h"

namespace sim {

namespace {

// Sub-commands travel in the low byte of the ATA feature register; kHealthLog is compared with the
// log identifier in cdw10 bits 7..0.
const uint8_t kReadData = 0xD0;
const uint8_t kReadThresholds = 0xD1;
const uint8_t kReturnStatus = 0xDA;
const uint8_t kHealthLog = 0x02;

// One row of the SMART table. The default flags 0x0032 leave bit 0 clear, so the row counts as
// old-age. read_data sends only six bytes of raw, so raw is held to 48 bits.
struct Attribute {
    uint16_t flags = 0x0032;
    uint8_t value = 100, worst = 100, threshold = 0;
    uint64_t raw = 0;
};

// An attribute's flags as "0x" and one to four hex digits.
bool parse_flags(const std::string& f, uint16_t* flags) {
    // Total length 3..6 means one to four digits after the prefix. For example, "0x1B" gives
    // 0x001B; "0x" alone and "0x12345" are refused.
    if (f.size() < 3 || f.size() > 6 || f[0] != '0' || (f[1] != 'x' && f[1] != 'X')) return false;
    unsigned v = 0;
    for (size_t i = 2; i < f.size(); ++i) {
        char c = f[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        // Each digit shifts in four bits. With at most four digits, v stays at or below 0xFFFF, so
        // the cast to uint16_t below loses nothing.
        v = v << 4 | static_cast<unsigned>(d);
    }
    *flags = static_cast<uint16_t>(v);
    return true;
}

// smart-attributes: "ID:VALUE:WORST:THRESHOLD:RAW[:0xFLAGS],..." on top of the drive's own attributes
// (power-on hours, power cycles, temperature). Without its flags, an attribute with a threshold
// counts as pre-failure (bit 0 set), one without as old-age.
bool parse_attributes(const std::string& v, std::map<int, Attribute>* out) {
    // "none" adds nothing and leaves the table as it was.
    if (v == "none") return true;
    std::stringstream list(v);
    std::string item;
    // n counts parsed items, so an empty string yields none and is refused at the end.
    int n = 0;
    while (std::getline(list, item, ',')) {
        std::stringstream fields(item);
        std::string f;
        std::vector<unsigned long long> values;
        bool has_flags = false;
        uint16_t flags = 0;
        while (std::getline(fields, f, ':')) {
            // Only the sixth field is read as flags. A field after the flags makes the check below
            // fail. For example, "5:100:100:10:0:0x33" gives flags 0x0033.
            if (values.size() == 5 && !has_flags) {
                if (!parse_flags(f, &flags)) return false;
                has_flags = true;
                continue;
            }
            if (has_flags || !valid_uint(f)) return false;
            values.push_back(std::stoull(f));
        }
        // ID must be 1..255, value, worst and threshold must each fit a byte, and raw must fit 48
        // bits. A trailing ':' is refused because getline drops the empty last field. An empty
        // item never reaches item.back(), since its size check fails first.
        if (values.size() != 5 || values[0] == 0 || values[0] > 255 || values[1] > 255 || values[2] > 255 ||
            values[3] > 255 || values[4] > 0xFFFFFFFFFFFFull || item.back() == ':')
            return false;
        Attribute a;
        a.value = static_cast<uint8_t>(values[1]);
        a.worst = static_cast<uint8_t>(values[2]);
        a.threshold = static_cast<uint8_t>(values[3]);
        a.raw = values[4];
        // For example, "197:100:100:0:3" has threshold 0 and gets 0x0032; "5:100:100:36:0" gets
        // 0x0033.
        a.flags = has_flags ? flags : a.threshold ? 0x0033 : 0x0032;
        // A null out only validates. A later item with the same ID replaces an earlier one and
        // also overrides the drive's own 9, 12 and 194.
        if (out) (*out)[static_cast<int>(values[0])] = a;
        ++n;
    }
    // A trailing comma is refused because getline never yields the empty last item.
    return n > 0 && v.back() != ',';
}

bool valid_attributes(const std::string& v) { return v.size() <= 1000 && parse_attributes(v, nullptr); }

// The map is ordered by ID, so read_data and read_thresholds both emit rows in ascending ID order
// and in the same slots.
std::map<int, Attribute> attributes_of(const Drive& d) {
    std::map<int, Attribute> table;
    table[9].raw = static_cast<uint64_t>(d.num(Key::PowerOnHours));
    table[12].raw = static_cast<uint64_t>(d.num(Key::PowerCycles));
    Attribute& t = table[194];
    t.flags = 0x0022;
    // For example, 35 °C gives value and worst 65. valid_temperature caps the temperature at 99,
    // so the value stays at least 1.
    t.value = t.worst = static_cast<uint8_t>(100 - d.num(Key::Temperature));
    t.raw = static_cast<uint64_t>(d.num(Key::Temperature));
    // The result is ignored, so items parsed before a bad item still land in the table.
    parse_attributes(d.get(Key::SmartAttributes), &table);
    return table;
}

// A command is named only when it is SMART, carries the 4Fh / C2h signature in LBA mid / high, and
// uses one of the three sub-commands. Anything else gets nullptr.
const char* smart_name_of(const Drive&, const AtaCommand& cmd) {
    bool signature = cmd.lba_mid() == 0x4F && cmd.lba_high() == 0xC2;
    if (cmd.command != kSmart || !signature) return nullptr;
    switch (cmd.feature & 0xFF) {
        case kReadData: return "smart-read-data";
        case kReadThresholds: return "smart-read-thresholds";
        case kReturnStatus: return "smart-return-status";
        default: return nullptr;
    }
}

// Adds bytes 0..510 modulo 256 and stores the negation in byte 511, so the whole sector sums to
// zero. For example, a sum of 0x37 puts 0xC9 in byte 511.
void finish_sector(uint8_t* t) {
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + t[i]);
    t[511] = static_cast<uint8_t>(-sum);
}

void read_data(uint8_t* t, const Drive& d) {
    std::memset(t, 0, 512);
    t[0] = 0x10;  // revision 16
    int slot = 0;
    for (const auto& [id, a] : attributes_of(d)) {
        // Thirty 12-byte entries starting at offset 2 end at byte 362, so attributes after the
        // 30th lowest ID are dropped.
        if (slot == 30) break;
        uint8_t* e = t + 2 + slot++ * 12;
        e[0] = static_cast<uint8_t>(id);
        e[1] = static_cast<uint8_t>(a.flags);
        e[2] = static_cast<uint8_t>(a.flags >> 8);
        e[3] = a.value;
        e[4] = a.worst;
        // Raw is written little-endian into entry bytes 5..10; byte 11 stays zero.
        for (int i = 0; i < 6; ++i) e[5 + i] = static_cast<uint8_t>(a.raw >> (8 * i));
    }
    t[362] = 0x02;  // off-line data collection completed
    t[367] = 0x5B;  // off-line and self-test capabilities
    t[368] = 0x03;  // saves attributes after power saving
    t[370] = 0x01;  // error logging supported
}

// Uses the same slot layout as read_data, so each threshold lines up with the data entry of the
// same ID. Entry byte 1 holds the threshold and the rest stay zero.
void read_thresholds(uint8_t* t, const Drive& d) {
    std::memset(t, 0, 512);
    t[0] = 0x10;
    int slot = 0;
    for (const auto& [id, a] : attributes_of(d)) {
        if (slot == 30) break;
        uint8_t* e = t + 2 + slot++ * 12;
        e[0] = static_cast<uint8_t>(id);
        e[1] = a.threshold;
    }
}

void smart(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    uint8_t feature = cmd.feature & 0xFF;
    if (feature == kReturnStatus) {
        if (!transfers(cmd, false, 0)) return reply.abort();
        bool failing = d.get(Key::SmartVerdict) == "failing";
        // The verdict is in the registers the command ends with: 4Fh / C2h, or F4h / 2Ch.
        reply.lba = (reply.lba & ~0xFFFF00ull) | (failing ? 0x2CF400ull : 0xC24F00ull);
        return;
    }
    if (!transfers(cmd, false, 512)) return reply.abort();
    // smart_name_of lets only the three sub-commands through, so the else branch here is READ
    // THRESHOLDS.
    if (feature == kReadData) {
        read_data(cmd.data, d);
        put_ata_self_test_data(m, d, cmd.data);
    } else {
        read_thresholds(cmd.data, d);
    }
    // Sealed last, so the checksum also covers the self-test bytes written above.
    finish_sector(cmd.data);
}

const char* nvme_name(const Drive&, const NvmeCommand& cmd) {
    return cmd.opcode == kGetLogPage && (cmd.cdw10 & 0xFF) == kHealthLog ? "get-log-health" : nullptr;
}

// Get Log Page 02h: the number of dwords (minus one) in cdw10 bits 31..16 and cdw11 bits 15..0.
int health_log(Machine&, Drive& d, NvmeCommand& cmd) {
    // For example, cdw10 0x007F0002 with cdw11 0 asks for 0x7F + 1 = 128 dwords, which is 512
    // bytes.
    uint64_t dwords = ((cmd.cdw10 >> 16) | (static_cast<uint64_t>(cmd.cdw11 & 0xFFFF) << 16)) + 1;
    // The buffer must match the requested size exactly, up to the full 512 bytes. A shorter
    // request gets the leading part of the log.
    if (!cmd.data || dwords * 4 != cmd.len || cmd.len > 512) return kNvmeInvalidField;
    // Only nsid 0 or all-ones (the whole controller) is accepted.
    if (cmd.nsid != 0 && cmd.nsid != 0xFFFFFFFFu) return kNvmeInvalidField;
    uint8_t log[512] = {};
    log[0] = static_cast<uint8_t>(d.num(Key::CriticalWarning));
    // Composite temperature in kelvin, two bytes little-endian. For example, 35 °C gives 308.
    put_le(log + 1, 2, static_cast<uint64_t>(d.num(Key::Temperature) + 273));
    log[3] = static_cast<uint8_t>(d.num(Key::AvailableSpare));
    log[4] = static_cast<uint8_t>(d.num(Key::SpareThreshold));
    log[5] = static_cast<uint8_t>(d.num(Key::PercentageUsed));
    put_le(log + 32, 8, 123456);  // data units read
    put_le(log + 48, 8, 654321);  // data units written
    // The host read and write command counts are fixed, like the data-unit counts above.
    put_le(log + 64, 8, 9876543);
    put_le(log + 80, 8, 3456789);
    put_le(log + 112, 8, static_cast<uint64_t>(d.num(Key::PowerCycles)));
    put_le(log + 128, 8, static_cast<uint64_t>(d.num(Key::PowerOnHours)));
    put_le(log + 144, 8, static_cast<uint64_t>(d.num(Key::UnsafeShutdowns)));
    put_le(log + 160, 8, static_cast<uint64_t>(d.num(Key::MediaErrors)));
    put_le(log + 176, 8, error_log_count(d));
    std::memcpy(cmd.data, log, cmd.len);
    return 0;
}

bool valid_verdict(const std::string& v) { return v == "ok" || v == "failing"; }
// The cap keeps 100 - temperature positive for attribute 194.
bool valid_temperature(const std::string& v) { return valid_uint(v) && std::stoll(v) <= 99; }
bool valid_percent(const std::string& v) { return valid_uint(v) && std::stoll(v) <= 100; }

}  // namespace

Feature smart_feature() {
    return Feature{
        "smart",
        {
            {Key::PowerOnHours, kBoth, "1234", valid_uint, true, true},
            {Key::PowerCycles, kBoth, "56", valid_uint, true, true},
            {Key::Temperature, kBoth, "35", valid_temperature, true, true},
            {Key::SmartVerdict, kSata, "ok", valid_verdict, true, true},
            {Key::SmartAttributes, kSata, "none", valid_attributes, true, true},
            {Key::CriticalWarning, kNvme, "0", valid_byte, true, true},
            {Key::AvailableSpare, kNvme, "100", valid_percent, true, true},
            {Key::SpareThreshold, kNvme, "10", valid_percent, true, true},
            {Key::PercentageUsed, kNvme, "3", valid_byte, true, true},
            {Key::MediaErrors, kNvme, "0", valid_uint, true, true},
            {Key::UnsafeShutdowns, kNvme, "0", valid_uint, true, true},
        },
        {AtaFeature{smart_name_of, smart}},
        {NvmeFeature{nvme_name, health_log}},
    };
}

}  // namespace sim
