// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/health/self_test.h>

#include <morrowkeep/device/byte_order.h>
#include <morrowkeep/device/command_outcome.h>
#include <morrowkeep/device/nvme_passthru.h>
#include <morrowkeep/health/smart_attributes.h>
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

// Subcommands of SMART EXECUTE OFF-LINE IMMEDIATE (short, extended, conveyance, abort), plus the
// self-test log's address for SMART READ LOG.
enum : unsigned char {
    kAtaShort = 0x01,
    kAtaExtended = 0x02,
    kAtaConveyance = 0x03,
    kAtaAbort = 0x7F,
    kAtaSelfTestLog = 0x06,
};
// Fh means a running test in the ATA status nibble and an unused slot in the NVMe result nibble.
enum : unsigned { kAtaInProgress = 0xF, kNvmeUnused = 0xF };
// The SMART self-test log: 21 descriptors of 24 bytes from byte 2; byte 508 the newest one's number.
const unsigned kAtaDescriptors = 21, kAtaDescriptorBytes = 24;
// The Device Self-test log: 20 results of 28 bytes from byte 4, the newest first.
const unsigned kNvmeResults = 20, kNvmeResultBytes = 28;

// Two little-endian 32-bit halves, the low one first.
uint64_t get_le64(const unsigned char* p) { return get_le32(p) | static_cast<uint64_t>(get_le32(p + 4)) << 32; }

std::string failure_text() { return command_failure_text(last_command_failure()); }

// Codes with bit 7 set map to the same names as those without it; anything not listed is "vendor".
std::string ata_type(unsigned code) {
    switch (code) {
        case 0x00: return "offline";
        case 0x01:
        case 0x81: return "short";
        case 0x02:
        case 0x82: return "extended";
        case 0x03:
        case 0x83: return "conveyance";
        case 0x04:
        case 0x84: return "selective";
        default: return "vendor";
    }
}

// The four-bit status picks the text, with 9 to Eh falling back to "result code N". Outcomes: 0
// passed, 1 and 2 aborted, 3 to 8 failed, Fh in progress, the rest unknown.
void ata_result(unsigned status, SelfTestEntry* e) {
    static const char* const kTexts[16] = {
        "completed without error",
        "aborted by the host",
        "interrupted by a reset",
        "a fatal error kept it from completing",
        "completed, an unknown element failed",
        "the electrical element failed",
        "the servo or seek element failed",
        "the read element failed",
        "the drive found handling damage",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "in progress",
    };
    e->status = status;
    // The index is masked so a status above 15 cannot read past the table.
    e->result = kTexts[status & 0xF] ? kTexts[status & 0xF] : "result code " + std::to_string(status);
    if (status == 0)
        e->outcome = SelfTestOutcome::Passed;
    else if (status == 1 || status == 2)
        e->outcome = SelfTestOutcome::Aborted;
    else if (status <= 8)
        e->outcome = SelfTestOutcome::Failed;
    else if (status == kAtaInProgress)
        e->outcome = SelfTestOutcome::InProgress;
    else
        e->outcome = SelfTestOutcome::Unknown;
}

std::string nvme_type(unsigned code) {
    switch (code) {
        case 0x1: return "short";
        case 0x2: return "extended";
        case 0xE: return "vendor";
        default: return "code " + std::to_string(code);
    }
}

// Status 0 passed, 5 to 7 failed, the other codes below 10 aborted, and 10 and up unknown; Fh
// never arrives here, because unused results are skipped before this is called.
void nvme_result(unsigned status, SelfTestEntry* e) {
    static const char* const kTexts[10] = {
        "completed without error",
        "aborted by a Device Self-test command",
        "aborted by a controller reset",
        "aborted by the removal of a namespace",
        "aborted by a Format NVM command",
        "a fatal or unknown error",
        "completed, a segment failed (which is unknown)",
        "completed, a segment failed",
        "aborted for an unknown reason",
        "aborted by a sanitize",
    };
    e->status = status;
    e->result = status < 10 ? kTexts[status] : "result code " + std::to_string(status);
    if (status == 0)
        e->outcome = SelfTestOutcome::Passed;
    else if (status >= 5 && status <= 7)
        e->outcome = SelfTestOutcome::Failed;
    else if (status < 10)
        e->outcome = SelfTestOutcome::Aborted;
    else
        e->outcome = SelfTestOutcome::Unknown;
}

// Shared by the offer and progress reads: it clears the outcome, reads the sector and rejects it
// on a bad checksum with the matching failure text.
bool smart_data(int fd, unsigned char* data, std::string* failure) {
    clear_last_command_outcome();
    if (!SMART_READ_DATA(fd, data)) {
        *failure = failure_text();
        return false;
    }
    if (!smart_sector_checksum_ok(data)) {
        *failure = "SMART READ DATA: the data's checksum does not match";
        return false;
    }
    return true;
}

// `log` must hold kNvmeSelfTestLogBytes bytes; the whole log is read, giving both progress and
// results in one command.
bool nvme_log(int fd, unsigned char* log, std::string* failure) {
    clear_last_command_outcome();
    if (nvme_get_log_page(fd, kNvmeAllNamespaces, kNvmeSelfTestLog, log, kNvmeSelfTestLogBytes) != 0) {
        *failure = failure_text();
        return false;
    }
    return true;
}

}  // namespace

const char* self_test_kind_name(SelfTestKind kind) {
    switch (kind) {
        case SelfTestKind::Short: return "short";
        case SelfTestKind::Extended: return "extended";
        case SelfTestKind::Conveyance: return "conveyance";
    }
    // Reached only for a value outside the enum.
    return "short";
}

// Accepts exactly the names self_test_kind_name gives, so the two round-trip.
bool parse_self_test_kind(const std::string& word, SelfTestKind* kind) {
    for (SelfTestKind k : {SelfTestKind::Short, SelfTestKind::Extended, SelfTestKind::Conveyance})
        if (word == self_test_kind_name(k)) {
            *kind = k;
            return true;
        }
    return false;
}

const char* self_test_outcome_name(SelfTestOutcome outcome) {
    switch (outcome) {
        case SelfTestOutcome::Passed: return "passed";
        case SelfTestOutcome::Aborted: return "aborted";
        case SelfTestOutcome::Failed: return "failed";
        case SelfTestOutcome::InProgress: return "in_progress";
        case SelfTestOutcome::Unknown: return "unknown";
    }
    return "unknown";
}

// Conveyance needs both flags; NVMe decoding never sets it, so it is never offered there.
bool SelfTestOffer::offers(SelfTestKind kind) const {
    return self_tests && (kind != SelfTestKind::Conveyance || conveyance);
}

unsigned SelfTestOffer::minutes(SelfTestKind kind) const {
    switch (kind) {
        case SelfTestKind::Short: return short_minutes;
        case SelfTestKind::Extended: return extended_minutes;
        case SelfTestKind::Conveyance: return conveyance_minutes;
    }
    return 0;
}

// Entries are newest first, so this is the newest finished test; nullptr when the log is empty or
// holds only running tests.
const SelfTestEntry* SelfTestLog::last() const {
    for (const SelfTestEntry& e : entries)
        if (e.outcome != SelfTestOutcome::InProgress) return &e;
    return nullptr;
}

SelfTestOffer decode_ata_self_test_offer(const unsigned char* d) {
    SelfTestOffer o;
    // Byte 367: bit 0 EXECUTE OFF-LINE IMMEDIATE, bit 4 self-tests, bit 5 the conveyance test.
    bool immediate = (d[367] & 0x01) != 0;
    // Self-tests count as offered only when immediate execution is offered as well.
    o.self_tests = immediate && (d[367] & 0x10) != 0;
    o.conveyance = o.self_tests && (d[367] & 0x20) != 0;
    // Example: byte 373 FFh with bytes 375 and 376 at 58h 02h gives 600 extended minutes.
    o.short_minutes = d[372];
    // An extended time of FFh says the real one is in the word at 375.
    o.extended_minutes = d[373] == 0xFF ? get_le16(d + 375) : d[373];
    o.conveyance_minutes = d[374];
    return o;
}

SelfTestProgress decode_ata_self_test_progress(const unsigned char* d) {
    SelfTestProgress p;
    // Byte 363: the status in bits 7..4, Fh while running; bits 3..0 the tenths still to do.
    p.in_progress = (d[363] >> 4) == kAtaInProgress;
    // Example: byte 363 F3h is running with 3 tenths left, so 30 remain and 70 percent are done;
    // low nibbles of 10 and above give 0.
    if (p.in_progress) {
        unsigned remaining = (d[363] & 0x0F) * 10u;
        p.percent_done = remaining > 100 ? 0 : 100 - remaining;
    }
    return p;
}

std::vector<SelfTestEntry> decode_ata_self_test_log(const unsigned char* sector) {
    std::vector<SelfTestEntry> entries;
    unsigned newest = sector[508];
    // The same circular walk as the error log, over 21 slots: newest 1 visits slots 0, 20, 19 and
    // so on.
    if (newest == 0 || newest > kAtaDescriptors) return entries;
    for (unsigned n = 0; n < kAtaDescriptors; ++n) {
        unsigned index = (newest - 1 + kAtaDescriptors - n) % kAtaDescriptors;
        const unsigned char* p = sector + 2 + index * kAtaDescriptorBytes;
        bool empty = true;
        for (unsigned i = 0; i < kAtaDescriptorBytes; ++i)
            if (p[i]) empty = false;
        // A descriptor of all zeros was never written and is skipped.
        if (empty) continue;
        SelfTestEntry e;
        e.code = p[0];
        e.type = ata_type(p[0]);
        // The status is the high nibble of byte 1.
        ata_result(p[1] >> 4, &e);
        e.power_on_hours = get_le16(p + 2);
        // The LBA is the 32-bit value at byte 5, read even when it is not kept.
        uint32_t lba = get_le32(p + 5);
        // The failing LBA means something only for a failure; all ones names none.
        if (e.outcome == SelfTestOutcome::Failed && lba != 0xFFFFFFFFu) {
            e.has_lba = true;
            e.lba = lba;
        }
        entries.push_back(e);
    }
    return entries;
}

// Conveyance stays false and its minutes 0, as NVMe has no such test; extended minutes come
// straight from Identify.
SelfTestOffer decode_nvme_self_test_offer(const unsigned char* id) {
    SelfTestOffer o;
    o.self_tests = (get_le16(id + 256) & 0x0010) != 0;  // OACS bit 4
    o.extended_minutes = get_le16(id + 316);            // EDSTT
    // A short test takes at most two minutes on every controller.
    o.short_minutes = o.self_tests ? 2 : 0;
    return o;
}

SelfTestProgress decode_nvme_self_test_progress(const unsigned char* log) {
    SelfTestProgress p;
    // A nonzero low nibble of byte 0 marks a running test; the low seven bits of byte 1 are its
    // percent, so 02h and 2Dh give 45.
    p.in_progress = (log[0] & 0x0F) != 0;
    if (p.in_progress) p.percent_done = log[1] & 0x7F;
    // Clamped to 100, since seven bits can reach 127.
    if (p.percent_done > 100) p.percent_done = 100;
    return p;
}

std::vector<SelfTestEntry> decode_nvme_self_test_log(const unsigned char* log) {
    std::vector<SelfTestEntry> entries;
    for (unsigned n = 0; n < kNvmeResults; ++n) {
        const unsigned char* p = log + 4 + n * kNvmeResultBytes;
        // Each result holds its outcome in the low nibble of byte 0 and the test code in the high
        // one.
        unsigned result = p[0] & 0x0F;
        if (result == kNvmeUnused) continue;
        SelfTestEntry e;
        e.code = p[0] >> 4;
        e.type = nvme_type(e.code);
        nvme_result(result, &e);
        // Power-on hours are 64 bits at byte 4 of the result.
        e.power_on_hours = get_le64(p + 4);
        // Byte 2 says which of NSID, FLBA, status code type and status code hold.
        if (p[2] & 0x01) {
            e.has_nsid = true;
            e.nsid = get_le32(p + 12);
        }
        if (p[2] & 0x02) {
            e.has_lba = true;
            e.lba = get_le64(p + 16);
        }
        // Only result 7 names its failing segment, in byte 1.
        if (result == 7) {
            e.has_segment = true;
            e.segment = p[1];
        }
        entries.push_back(e);
    }
    return entries;
}

// NVMe offers come from Identify Controller, SATA offers from the checksummed SMART data sector.
bool read_self_test_offer(int fd, bool nvme, SelfTestOffer* offer, std::string* failure) {
    if (nvme) {
        unsigned char id[4096] = {};
        clear_last_command_outcome();
        if (nvme_identify(fd, 1, 0, id) != 0) {
            *failure = failure_text();
            return false;
        }
        *offer = decode_nvme_self_test_offer(id);
        return true;
    }
    unsigned char data[512] = {};
    if (!smart_data(fd, data, failure)) return false;
    *offer = decode_ata_self_test_offer(data);
    return true;
}

bool read_self_test_progress(int fd, bool nvme, SelfTestProgress* progress, std::string* failure) {
    if (nvme) {
        unsigned char log[kNvmeSelfTestLogBytes] = {};
        if (!nvme_log(fd, log, failure)) return false;
        *progress = decode_nvme_self_test_progress(log);
        return true;
    }
    unsigned char data[512] = {};
    if (!smart_data(fd, data, failure)) return false;
    *progress = decode_ata_self_test_progress(data);
    return true;
}

bool start_self_test(int fd, bool nvme, SelfTestKind kind, std::string* failure) {
    clear_last_command_outcome();
    if (nvme) {
        // Refused before any command is sent; the failure text is written here instead of coming
        // from a command outcome.
        if (kind == SelfTestKind::Conveyance) {
            *failure = "an NVMe drive has no conveyance self-test; nothing was sent";
            return false;
        }
        NvmeSelfTestCode code = kind == SelfTestKind::Short ? NvmeSelfTestCode::Short : NvmeSelfTestCode::Extended;
        if (nvme_device_self_test(fd, kNvmeAllNamespaces, code) != 0) {
            *failure = failure_text();
            return false;
        }
        return true;
    }
    // Maps the kind onto the SMART subcommand; only conveyance remains after short and extended.
    unsigned char sub = kind == SelfTestKind::Short      ? kAtaShort
                        : kind == SelfTestKind::Extended ? kAtaExtended
                                                         : kAtaConveyance;
    if (!SMART_EXECUTE_OFFLINE_IMMEDIATE(fd, sub)) {
        *failure = failure_text();
        return false;
    }
    return true;
}

bool abort_self_test(int fd, bool nvme, std::string* failure) {
    clear_last_command_outcome();
    // One call for both kinds; the failure text comes from whichever command was sent.
    bool done = nvme ? nvme_device_self_test(fd, kNvmeAllNamespaces, NvmeSelfTestCode::Abort) == 0
                     : SMART_EXECUTE_OFFLINE_IMMEDIATE(fd, kAtaAbort);
    if (!done) *failure = failure_text();
    return done;
}

// Reads the offer first; a drive that offers no self-tests gives a successful read with no entries
// or progress. NVMe then reads one log for both progress and results; SATA reads the SMART data
// again for progress, then the self-test log.
SelfTestLog read_self_test_log(int fd, bool nvme) {
    SelfTestLog l;
    if (!read_self_test_offer(fd, nvme, &l.offer, &l.failure)) return l;
    if (!l.offer.self_tests) {
        l.read = true;
        return l;
    }
    if (nvme) {
        unsigned char log[kNvmeSelfTestLogBytes] = {};
        if (!nvme_log(fd, log, &l.failure)) return l;
        l.progress = decode_nvme_self_test_progress(log);
        l.entries = decode_nvme_self_test_log(log);
        l.read = true;
        return l;
    }
    if (!read_self_test_progress(fd, false, &l.progress, &l.failure)) return l;
    unsigned char sector[512] = {};
    // Cleared again because smart_data's clear came before its own SMART READ DATA, whose outcome
    // would otherwise remain.
    clear_last_command_outcome();
    if (!SMART_READ_LOG(fd, kAtaSelfTestLog, 1, sector)) {
        l.failure = failure_text();
        return l;
    }
    // A log sector with a bad checksum fails the read; nothing is decoded from it.
    if (!smart_sector_checksum_ok(sector)) {
        l.failure = "SMART READ LOG: the self-test log's checksum does not match";
        return l;
    }
    l.entries = decode_ata_self_test_log(sector);
    l.read = true;
    return l;
}

// Polls progress every `poll_seconds` and calls `show` with the percent done each time a test is
// still running. It returns true once the drive reports no test running, false on the first failed
// read, and does not return while a test keeps running.
bool wait_for_self_test(int fd, bool nvme, unsigned poll_seconds, const std::function<void(unsigned)>& show,
                        std::string* failure) {
    for (;;) {
        SelfTestProgress p;
        if (!read_self_test_progress(fd, nvme, &p, failure)) return false;
        if (!p.in_progress) return true;
        show(p.percent_done);
        sys_sleep(poll_seconds);
    }
}
