#include "sim/model/identity.h"

#include <cstring>

#include "sim/model/features.h"
#include "sim/model/error_log.h"
#include "sim/model/self_test.h"
#include "sim/model/storage.h"

namespace sim {

namespace {

// A drive's identity may hold any byte; the machine's state file keeps one value a line, so line
// ends (and the NUL that ends a C string) stay out.
bool identity_bytes(const std::string& v, size_t max) {
    if (v.size() > max) return false;
    for (unsigned char c : v)
        if (c == 0 || c == '\n' || c == '\r') return false;
    return true;
}

void put_word(uint8_t* data, int word, uint16_t value) {
    data[word * 2] = static_cast<uint8_t>(value);
    data[word * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

void put_padded(uint8_t* field, const std::string& text, size_t len) {
    std::memset(field, ' ', len);
    std::memcpy(field, text.data(), text.size() < len ? text.size() : len);
}

const char* ata_name(const Drive&, const AtaCommand& cmd) { return cmd.command == 0xEC ? "identify" : nullptr; }

void ata_identify(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    if (!transfers(cmd, false, 512)) return reply.abort();
    still_erasing(m, d);
    build_ata_identify(d, cmd.data);
}

const char* nvme_name(const Drive&, const NvmeCommand& cmd) { return cmd.opcode == 0x06 ? "identify" : nullptr; }

int nvme_identify(Machine&, Drive& d, NvmeCommand& cmd) {
    if (cmd.len != 4096 || !cmd.data) return kNvmeInvalidField;
    uint32_t cns = cmd.cdw10 & 0xFF;
    if (cns == 1) {
        std::memset(cmd.data, 0, 4096);
        cmd.data[0] = 0x54;  // PCI vendor id, a made-up one
        cmd.data[1] = 0x1D;
        put_padded(cmd.data + 4, d.get(Key::Serial), 20);
        put_padded(cmd.data + 24, d.get(Key::Model), 40);
        put_padded(cmd.data + 64, d.get(Key::Firmware), 8);
        std::vector<long long> sizes = namespace_sizes(d);
        cmd.data[516] = static_cast<uint8_t>(sizes.size());  // number of namespaces
        uint64_t total = 0;
        for (long long n : sizes) total += static_cast<uint64_t>(n) * 512;
        for (int i = 0; i < 8; ++i) cmd.data[280 + i] = static_cast<uint8_t>(total >> (8 * i));  // TNVMCAP
        // What Format NVM and Sanitize offer: SANICAP and FNA.
        uint32_t sanicap = static_cast<uint32_t>(d.num(Key::SanitizeCapabilities));
        for (int i = 0; i < 4; ++i) cmd.data[328 + i] = static_cast<uint8_t>(sanicap >> (8 * i));
        cmd.data[524] = static_cast<uint8_t>(d.num(Key::FormatAttributes));
        put_nvme_self_test_identify(d, cmd.data);
        put_nvme_error_log_identify(d, cmd.data);
        return 0;
    }
    if (cns == 0) {
        std::vector<long long> sizes = namespace_sizes(d);
        if (cmd.nsid == 0 || cmd.nsid > sizes.size()) return kNvmeInvalidNamespace;
        std::memset(cmd.data, 0, 4096);
        // Sizes are kept in 512-byte units; in the 4096-byte format a namespace has an eighth as many.
        bool large = d.num(Key::Flbas) == 1;
        uint64_t blocks = static_cast<uint64_t>(sizes[cmd.nsid - 1]) / (large ? 8 : 1);
        for (int i = 0; i < 8; ++i) {
            cmd.data[i] = static_cast<uint8_t>(blocks >> (8 * i));       // NSZE
            cmd.data[8 + i] = static_cast<uint8_t>(blocks >> (8 * i));   // NCAP
            cmd.data[16 + i] = static_cast<uint8_t>(blocks >> (8 * i));  // NUSE
        }
        cmd.data[25] = 1;  // NLBAF: two formats
        cmd.data[26] = static_cast<uint8_t>(d.num(Key::Flbas));
        cmd.data[128 + 2] = 9;   // LBA format 0: 512-byte blocks
        cmd.data[132 + 2] = 12;  // LBA format 1: 4096-byte blocks
        return 0;
    }
    return kNvmeInvalidField;
}

}  // namespace

void put_ata_string(uint8_t* field, const std::string& text, size_t len) {
    put_padded(field, text, len);
    for (size_t i = 0; i + 1 < len; i += 2) std::swap(field[i], field[i + 1]);
}

void build_ata_identify(const Drive& d, uint8_t out[512]) {
    std::memset(out, 0, 512);
    put_word(out, 0, 0x0040);  // fixed device
    put_ata_string(out + 20, d.get(Key::Serial), 20);
    put_ata_string(out + 46, d.get(Key::Firmware), 8);
    put_ata_string(out + 54, d.get(Key::Model), 40);
    put_word(out, 49, 0x0200);  // LBA supported
    uint64_t sectors = static_cast<uint64_t>(d.num(Key::Sectors));
    uint32_t lba28 = sectors > 0x0FFFFFFF ? 0x0FFFFFFF : static_cast<uint32_t>(sectors);
    put_word(out, 60, static_cast<uint16_t>(lba28));
    put_word(out, 61, static_cast<uint16_t>(lba28 >> 16));
    // Word 59: the sanitize feature set (bit 12), CRYPTO SCRAMBLE EXT (13) and BLOCK ERASE EXT
    // (15), each as the drive has it.
    uint16_t sanitize = d.flag(Key::SanitizeFeature) ? 0x1000 : 0;
    if (d.flag(Key::CryptoScrambleFeature)) sanitize |= 0x2000;
    if (d.flag(Key::BlockEraseFeature)) sanitize |= 0x8000;
    put_word(out, 59, sanitize);
    bool security_feature = d.flag(Key::SecurityFeature);
    put_word(out, 82, security_feature ? 0x0002 : 0x0000);  // security feature set supported
    // 48-bit addressing, unless a drive that gives the 48-bit count without claiming it is asked for.
    put_word(out, 83, d.flag(Key::Lba48) ? 0x4400 : 0x4000);
    put_word(out, 86, 0x0400);
    for (int i = 0; i < 4; ++i) put_word(out, 100 + i, static_cast<uint16_t>(sectors >> (16 * i)));
    // Word 128, security: supported; the frozen bit as configured. Security features elsewhere
    // may add enabled and locked. Without the feature set the word is zero.
    uint16_t security = security_feature ? 0x0001 : 0x0000;
    if (d.get(Key::Frozen) == "1") security |= 0x0008;
    if (d.get(Key::Locked) == "1") security |= 0x0004;
    if (!d.get(Key::Password).empty() && d.get(Key::Password) != "none") security |= 0x0002;
    if (d.num(Key::SecurityAttempts) >= 5) security |= 0x0010;  // attempt counter expired
    if (d.get(Key::SecurityLevel) == "maximum") security |= 0x0100;
    put_word(out, 128, security_feature ? security : 0);
    // Words 89 and 90: the drive's estimates for a normal and an enhanced security erase, in units
    // of two minutes, as set; 0 gives none.
    put_word(out, 89, static_cast<uint16_t>(d.num(Key::EraseEstimate)));
    put_word(out, 90, static_cast<uint16_t>(d.num(Key::EnhancedEraseEstimate)));
    // World wide name, words 108..111.
    put_word(out, 108, 0x5001);
    put_word(out, 109, 0x4A2B);
    put_word(out, 110, 0x3C4D);
    put_word(out, 111, 0x5E6F);
    put_word(out, 255, 0x00A5);  // integrity word signature; checksum below
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + out[i]);
    out[511] = static_cast<uint8_t>(-sum);
}

Feature identity_feature() {
    return Feature{
        "identity",
        {
            {Key::Model, kSata, "Tarvik SSD TS512", [](const std::string& v) { return identity_bytes(v, 40); }, true,
             true},
            {Key::Model, kNvme, "Tarvik NVMe SSD TN1T", [](const std::string& v) { return identity_bytes(v, 40); },
             true, true},
            {Key::Serial, kSata, "TRV2026A00001234", [](const std::string& v) { return identity_bytes(v, 20); }, true,
             true},
            {Key::Serial, kNvme, "TRVN2026B00005678", [](const std::string& v) { return identity_bytes(v, 20); }, true,
             true},
            {Key::Firmware, kSata, "SFP10A05", [](const std::string& v) { return identity_bytes(v, 8); }, true, true},
            {Key::Firmware, kNvme, "TN1R0105", [](const std::string& v) { return identity_bytes(v, 8); }, true, true},
            {Key::Sectors, kBoth, "2048", valid_uint, true, true},
            {Key::Lba48, kSata, "1", valid_bool, true, false},
            {Key::Frozen, kSata, "0", valid_bool, true, true},
            {Key::InUse, kBoth, "0", valid_bool, true, true},
            {Key::EraseEstimate, kSata, "0", valid_word, true, true},
            {Key::EnhancedEraseEstimate, kSata, "0", valid_word, true, true},
        },
        {AtaFeature{ata_name, ata_identify}},
        {NvmeFeature{nvme_name, nvme_identify}},
    };
}

}  // namespace sim
