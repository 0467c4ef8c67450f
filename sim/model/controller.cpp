/*
 * Models the controller's vendor ATA commands for a simulated drive. run aborts everything for an
 * absent drive, then treats a PIO data-out E0h as the unlock: the five bytes sent in count, LBA
 * and device must equal the five hex pairs of the unlock key, and the outcome overwrites the
 * unlocked flag. Any other command is looked up in kCommands by command and low feature byte, and
 * its handler runs only if the flag was "1", the running code meets its needs, and the transfer
 * passes transfers for its direction and sector count. controller_feature registers the drive keys
 * with defaults and validators, plus name_of and run as the ATA hook.
 */
#include "sim/model/controller.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace controller {

const char kPram[] = "pram";
const char kIccm[] = "iccm";
const char kFlashHeader[] = "flash-header";
const char kFlashCommon[] = "flash-common";
const char kFlashBank[] = "flash-bank";
const char kInfoBlock[] = "infoblock";

// Only the first three characters of the reported revision count, so "S9B10B01" is burner code and
// "SFP10A05" normal code.
Code running_code(const Drive& d) {
    const std::string& fw = d.get(Key::Firmware);
    if (fw.compare(0, 3, "S9R") == 0) return Code::Boot;
    if (fw.compare(0, 3, "S9B") == 0) return Code::Burner;
    return Code::Normal;
}

// Little-endian: the bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// strtoul in base 16 stops at the first non-hex character, so an empty or non-hex value gives 0,
// and the cast keeps only the low 32 bits.
uint32_t hex_key(const Drive& d, Key key) {
    return static_cast<uint32_t>(std::strtoul(d.get(key).c_str(), nullptr, 16));
}

// Never shrinks a blob, and returns it so callers write into it directly.
std::vector<uint8_t>& blob_at_least(Drive& d, const std::string& name, size_t size, uint8_t fill) {
    std::vector<uint8_t>& b = d.blob(name);
    if (b.size() < size) b.resize(size, fill);
    return b;
}

// The fill goes in first, so bytes past the blob's end read as fill, and so does everything when
// the blob is missing or offset is at or past its end. Example: a 100-byte blob, offset 90, len 20
// copies 10 bytes and leaves 10 of fill.
void read_blob(const Drive& d, const std::string& name, size_t offset, uint8_t* out, size_t len, uint8_t fill) {
    std::memset(out, fill, len);
    const std::vector<uint8_t>* b = d.find_blob(name);
    if (!b || offset >= b->size()) return;
    size_t n = b->size() - offset < len ? b->size() - offset : len;
    std::memcpy(out, b->data() + offset, n);
}

namespace {

// run uses the command byte for the transfer direction: 31h rows move data to the drive, 21h rows
// from it.
enum : uint8_t { kUnlock = 0xE0, kVendorOut = 0x31, kVendorIn = 0x21 };
enum class Needs { AnyCode, Boot, Burner };
enum class Size { OneSector, Sectors };  // one sector, or COUNT sectors

// One row per vendor command; run checks needs and size before calling run.
struct VendorCommand {
    uint8_t command;
    uint8_t features;
    const char* name;
    Needs needs;
    Size size;
    Handler run;
};

// Boot code takes the program RAM, burner code the flash and the erase; every code answers the
// rest.
const VendorCommand kCommands[] = {
    {kVendorOut, 0x08, "preformat-writeinfo", Needs::AnyCode, Size::OneSector, preformat_write_info},
    {kVendorOut, 0x0F, "ispjumpmaskpram", Needs::AnyCode, Size::OneSector, jump},
    {kVendorOut, 0x24, "directwritesram", Needs::AnyCode, Size::Sectors, direct_write_sram},
    {kVendorOut, 0x25, "writeinfo", Needs::AnyCode, Size::OneSector, write_info},
    {kVendorOut, 0x26, "eraseallblock", Needs::Burner, Size::OneSector, erase_all},
    {kVendorOut, 0x40, "ispprogrampram", Needs::Boot, Size::Sectors, program_pram},
    {kVendorOut, 0x41, "ispprogramflash", Needs::Burner, Size::Sectors, program_flash},
    {kVendorOut, 0x42, "preformat", Needs::AnyCode, Size::OneSector, preformat},
    {kVendorOut, 0x45, "ispprogramflash2", Needs::Burner, Size::Sectors, program_flash2},
    {kVendorOut, 0x60, "write4bytereg", Needs::AnyCode, Size::OneSector, write_register},
    {kVendorIn, 0x13, "readsysinfo", Needs::AnyCode, Size::OneSector, read_sysinfo},
    {kVendorIn, 0x28, "readinfo", Needs::AnyCode, Size::OneSector, read_info},
    {kVendorIn, 0x30, "ispverifypram", Needs::Boot, Size::Sectors, verify_pram},
    {kVendorIn, 0x31, "ispverifyflash", Needs::Burner, Size::Sectors, verify_flash},
    {kVendorIn, 0x35, "ispverifyflash2", Needs::Burner, Size::Sectors, verify_flash2},
    {kVendorIn, 0x61, "read4bytereg", Needs::AnyCode, Size::OneSector, read_register},
};

// Only the exact value "0" counts as absent.
bool absent(const Drive& d) { return d.get(Key::Present) == "0"; }

// The unlock is a PIO data-out E0h; a non-data E0h is the standard STANDBY IMMEDIATE.
bool is_unlock(const AtaCommand& c) { return c.command == kUnlock && c.protocol == 5; }

// Linear scan returning the first match; only the low byte of the feature is compared.
const VendorCommand* find_vendor(const AtaCommand& c) {
    for (const VendorCommand& v : kCommands)
        if (v.command == c.command && v.features == (c.feature & 0xFF)) return &v;
    return nullptr;
}

// Every command to an absent drive is named "absent"; null means no controller command.
const char* name_of(const Drive& d, const AtaCommand& c) {
    if (absent(d)) return "absent";
    if (is_unlock(c)) return "setimmx";
    const VendorCommand* v = find_vendor(c);
    return v ? v->name : nullptr;
}

// The ten digits are read as pairs in the order count, LBA low, mid, high, device, so the default
// "5A3C0F1E77" needs count 5Ah and device 77h. Only the low byte of count is compared.
bool signature_matches(const Drive& d, const AtaCommand& c) {
    const std::string& key = d.get(Key::UnlockKey);
    if (key.size() != 10) return false;
    const uint8_t sent[5] = {static_cast<uint8_t>(c.count), c.lba_low(), c.lba_mid(), c.lba_high(), c.device};
    for (int i = 0; i < 5; ++i)
        if (std::strtoul(key.substr(2 * i, 2).c_str(), nullptr, 16) != sent[i]) return false;
    return true;
}

bool code_allows(const Drive& d, Needs needs) {
    switch (needs) {
        case Needs::Boot: return running_code(d) == Code::Boot;
        case Needs::Burner: return running_code(d) == Code::Burner;
        default: return true;
    }
}

void run(Machine& m, Drive& d, AtaCommand& c, AtaReply& reply) {
    // A drive that has not come back answers nothing.
    if (absent(d)) return reply.abort();
    // Success and failure both overwrite the flag, so a failed unlock also cancels an earlier one.
    if (is_unlock(c)) {
        bool ok = transfers(c, true, 512) && signature_matches(d, c);
        d.set(Key::Unlocked, ok ? "1" : "0");
        if (!ok) reply.abort();
        return;
    }
    // An unknown command aborts without touching the unlock flag.
    const VendorCommand* v = find_vendor(c);
    if (!v) return reply.abort();
    // One unlock admits one vendor command.
    bool unlocked = d.get(Key::Unlocked) == "1";
    // Cleared before the code and size checks, so a vendor command refused by them still uses up
    // the unlock.
    d.set(Key::Unlocked, "0");
    if (!unlocked || !code_allows(d, v->needs)) return reply.abort();
    // Sectors commands take the low byte of count, so 0x104 means 4 sectors or 2048 bytes, and 0
    // aborts. OneSector commands need that byte to be exactly 1.
    size_t sectors = v->size == Size::OneSector ? 1 : (c.count & 0xFF);
    if (sectors == 0 || (v->size == Size::OneSector && (c.count & 0xFF) != 1) ||
        !transfers(c, v->command == kVendorOut, sectors * 512))
        return reply.abort();
    v->run(m, d, c, reply);
}

// Needs exactly `digits` characters, all hexadecimal.
bool valid_hex(const std::string& v, size_t digits) {
    if (v.size() != digits) return false;
    for (char ch : v)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    return true;
}

// One to eight printable ASCII characters.
bool valid_revision(const std::string& v) {
    if (v.empty() || v.size() > 8) return false;
    for (unsigned char ch : v)
        if (ch < 0x20 || ch > 0x7E) return false;
    return true;
}

// "/dev/sd" followed by one or two lowercase letters, as in "/dev/sdb" or "/dev/sdab".
bool valid_node(const std::string& v) {
    if (v.size() < 8 || v.size() > 9 || v.compare(0, 7, "/dev/sd") != 0) return false;
    for (size_t i = 7; i < v.size(); ++i)
        if (!std::islower(static_cast<unsigned char>(v[i]))) return false;
    return true;
}

// Comma-separated entries, each "same", "never" or a node. An empty list and a trailing comma are
// rejected, and an empty inner entry fails valid_node. The loop ends only through the break on the
// last entry.
bool valid_reappear(const std::string& v) {
    if (v.empty() || v.back() == ',') return false;
    size_t start = 0;
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item != "same" && item != "never" && !valid_node(item)) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

}  // namespace controller

// Each row gives the key, kSata, the default value, a validator and two flags. The four internal
// keys at the end have no validator and both flags false.
Feature controller_feature() {
    using namespace controller;
    return Feature{
        "controller",
        {
            {Key::UnlockKey, kSata, "5A3C0F1E77", [](const std::string& v) { return valid_hex(v, 10); }, true, true},
            {Key::BootWord1, kSata, "B007C0DE", [](const std::string& v) { return valid_hex(v, 8); }, true, true},
            {Key::BootWord2, kSata, "0000A55A", [](const std::string& v) { return valid_hex(v, 8); }, true, true},
            {Key::BootFirmware, kSata, "S9R10B01", valid_revision, true, true},
            {Key::BurnerFirmware, kSata, "S9B10B01", valid_revision, true, true},
            {Key::NormalFirmware, kSata, "SFP10A05", valid_revision, true, true},
            {Key::Reappear, kSata, "same", valid_reappear, true, true},
            {Key::Present, kSata, "1", valid_bool, true, true},
            {Key::PhysicalUnits, kSata, "32768", valid_uint, true, true},
            {Key::UnitSectors, kSata, "2048", valid_uint, true, true},
            {Key::LogicalUnits, kSata, "30720", valid_uint, true, true},
            {Key::SysinfoFlags, kSata, "0", valid_byte, true, true},
            {Key::IccmBase, kSata, "00200000", [](const std::string& v) { return valid_hex(v, 8); }, true, true},
            {Key::CopyPolls, kSata, "0", valid_uint, true, true},
            {Key::Corrupt, kSata, "none", valid_name_list, true, true},
            {Key::Unlocked, kSata, "0", valid_bool, false, true},
            {Key::Jumps, kSata, "0", valid_uint, false, true},
            {Key::Erases, kSata, "0", valid_uint, false, true},
            {Key::Preformats, kSata, "0", valid_uint, false, true},
            // Internal: a latched read address (empty: none), the copy engine's busy reads left,
            // where the bank section's writes and reads go on.
            {Key::ReadAddress, kSata, "", nullptr, false, false},
            {Key::CopyBusy, kSata, "0", nullptr, false, false},
            {Key::BankWriteAt, kSata, "0", nullptr, false, false},
            {Key::BankReadAt, kSata, "0", nullptr, false, false},
        },
        {AtaFeature{name_of, run}},
        {},
    };
}

}  // namespace sim
