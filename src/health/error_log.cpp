// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/health/error_log.h>

#include <algorithm>
#include <cstdio>

#include <morrowkeep/device/byte_order.h>
#include <morrowkeep/device/command_outcome.h>
#include <morrowkeep/device/nvme_passthru.h>
#include <morrowkeep/health/smart_attributes.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

enum : unsigned char { kSummaryErrorLog = 0x01 };
enum : uint8_t { kNvmeErrorLog = 0x01 };
// Five error data structures of 90 bytes from byte 2; byte 1 the newest one's number.
const unsigned kAtaErrors = 5, kAtaErrorBytes = 90;
const unsigned kNvmeEntryBytes = 64, kNvmeMostEntries = 16;

std::string failure_text() { return command_failure_text(last_command_failure()); }

// Two little-endian 32-bit halves, the low one first.
uint64_t get_le64(const unsigned char* p) { return get_le32(p) | static_cast<uint64_t>(get_le32(p + 4)) << 32; }

// Only the low byte is printed: 0x1B5 gives "B5h".
std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02Xh", v & 0xFF);
    return b;
}

// Names the set bits from high to low, separated by spaces; 0x20 and 0x08 have no name and are
// dropped, so 0x41 gives "UNC AMNF".
std::string error_bits(unsigned char error) {
    static const struct {
        unsigned char bit;
        const char* name;
    } kBits[] = {{0x80, "ICRC"}, {0x40, "UNC"}, {0x10, "IDNF"}, {0x04, "ABRT"}, {0x02, "EOM"}, {0x01, "AMNF"}};
    std::string s;
    for (const auto& b : kBits)
        if (error & b.bit) s += (s.empty() ? "" : " ") + std::string(b.name);
    return s;
}

}  // namespace

std::string ata_command_name(unsigned char command) {
    switch (command) {
        case 0x06: return "DATA SET MANAGEMENT";
        case 0x20: return "READ SECTOR(S)";
        case 0x24: return "READ SECTOR(S) EXT";
        case 0x25: return "READ DMA EXT";
        case 0x30: return "WRITE SECTOR(S)";
        case 0x34: return "WRITE SECTOR(S) EXT";
        case 0x35: return "WRITE DMA EXT";
        case 0x40: return "READ VERIFY SECTOR(S)";
        case 0x42: return "READ VERIFY SECTOR(S) EXT";
        case 0x60: return "READ FPDMA QUEUED";
        case 0x61: return "WRITE FPDMA QUEUED";
        case 0xB0: return "SMART";
        case 0xC8: return "READ DMA";
        case 0xCA: return "WRITE DMA";
        case 0xE7: return "FLUSH CACHE";
        case 0xEA: return "FLUSH CACHE EXT";
        case 0xEC: return "IDENTIFY DEVICE";
        default: return "command " + hex2(command);
    }
}

std::vector<ErrorLogEntry> decode_ata_summary_error_log(const unsigned char* sector, uint64_t* count) {
    std::vector<ErrorLogEntry> entries;
    *count = get_le16(sector + 452);
    unsigned newest = sector[1];
    // 0 or a number above five gives no entries; the device error count above is set either way.
    if (newest == 0 || newest > kAtaErrors) return entries;
    for (unsigned n = 0; n < kAtaErrors; ++n) {
        // Walks the five slots backwards from the newest, wrapping: newest 3 visits slots 2, 1, 0,
        // 4, 3.
        unsigned index = (newest - 1 + kAtaErrors - n) % kAtaErrors;
        const unsigned char* p = sector + 2 + index * kAtaErrorBytes;
        // An all-zero slot was never written and is skipped.
        if (std::all_of(p, p + kAtaErrorBytes, [](unsigned char b) { return b == 0; })) continue;
        // The fifth command data structure holds the command that failed; the error data
        // structure after the five the registers it ended with.
        const unsigned char* failing = p + 4 * 12;
        // Offset 60 is just past the five 12-byte command structures.
        const unsigned char* error = p + 60;
        ErrorLogEntry e;
        e.command_code = failing[7];
        e.command = ata_command_name(failing[7]);
        e.error = error[1];
        e.status = error[7];
        e.status_text = error_bits(error[1]);
        e.has_lba = true;
        // A 28-bit LBA from bytes 3 to 5 and the low nibble of byte 6; bytes 10h 20h 30h E4h give
        // 4302010h.
        e.lba = error[3] | error[4] << 8 | error[5] << 16 | static_cast<uint64_t>(error[6] & 0x0F) << 24;
        e.has_power_on_hours = true;
        // Power-on hours are a 16-bit value at offset 28 of the error structure.
        e.power_on_hours = get_le16(error + 28);
        entries.push_back(e);
    }
    return entries;
}

std::vector<ErrorLogEntry> decode_nvme_error_log(const unsigned char* log, unsigned count) {
    std::vector<ErrorLogEntry> entries;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* p = log + i * kNvmeEntryBytes;
        ErrorLogEntry e;
        e.error_count = get_le64(p);
        if (e.error_count == 0) continue;  // not used
        e.sqid = get_le16(p + 8);
        e.cid = get_le16(p + 10);
        e.command = "SQ " + std::to_string(e.sqid) + " command " + std::to_string(e.cid);
        // Example: a raw 0503h shifts to 281h, shown as "SCT 2h SC 81h".
        e.status = get_le16(p + 12) >> 1;  // bit 0 is the phase tag
        e.status_text = "SCT " + std::to_string((e.status >> 8) & 0x7) + "h SC " + hex2(e.status & 0xFF);
        e.lba = get_le64(p + 16);
        // An LBA of 0 and a namespace of 0 or all ones are treated as absent.
        e.has_lba = e.lba != 0;
        e.nsid = get_le32(p + 24);
        e.has_nsid = e.nsid != 0 && e.nsid != 0xFFFFFFFFu;
        entries.push_back(e);
    }
    // Highest error count first; the sort is stable, so equal counts keep the log's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ErrorLogEntry& a, const ErrorLogEntry& b) { return a.error_count > b.error_count; });
    return entries;
}

ErrorLog read_error_log(int fd, bool nvme) {
    ErrorLog l;
    // Cleared once for the whole read; each failure below reads the outcome of the command that
    // just failed.
    clear_last_command_outcome();
    if (nvme) {
        unsigned char id[4096] = {};
        if (nvme_identify(fd, 1, 0, id) != 0) {
            l.failure = failure_text();
            return l;
        }
        l.offered = true;  // every controller keeps the Error Information log
        // Identify's byte 262 is zero-based, hence the + 1; 0 reads one entry, and 63 is capped to
        // 16.
        unsigned count = std::min<unsigned>(id[262] + 1u, kNvmeMostEntries);
        // Sized for the cap so any `count` fits; only `count` entries are requested and decoded.
        unsigned char log[kNvmeMostEntries * kNvmeEntryBytes] = {};
        if (nvme_get_log_page(fd, kNvmeAllNamespaces, kNvmeErrorLog, log, count * kNvmeEntryBytes) != 0) {
            l.failure = failure_text();
            return l;
        }
        l.entries = decode_nvme_error_log(log, count);
        l.read = true;
        return l;
    }
    unsigned char data[512] = {};
    if (!SMART_READ_DATA(fd, data)) {
        l.failure = failure_text();
        return l;
    }
    if (!smart_sector_checksum_ok(data)) {
        l.failure = "SMART READ DATA: the data's checksum does not match";
        return l;
    }
    l.offered = (data[370] & 0x01) != 0;
    // A drive without the log is a successful read with no entries, not a failure.
    if (!l.offered) {
        l.read = true;
        return l;
    }
    unsigned char sector[512] = {};
    if (!SMART_READ_LOG(fd, kSummaryErrorLog, 1, sector)) {
        l.failure = failure_text();
        return l;
    }
    // Both the data sector and the log sector must pass their checksum before anything is decoded.
    if (!smart_sector_checksum_ok(sector)) {
        l.failure = "SMART READ LOG: the error log's checksum does not match";
        return l;
    }
    l.entries = decode_ata_summary_error_log(sector, &l.error_count);
    // Only the SATA path reports the count; NVMe leaves has_error_count false.
    l.has_error_count = true;
    l.read = true;
    return l;
}
