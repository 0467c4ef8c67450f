// Self-tests on both kinds of drive. SATA: SMART EXECUTE OFF-LINE IMMEDIATE (01h short, 02h
// extended, 03h conveyance where conveyance-feature offers it, 7Fh abort), the execution status in
// SMART READ DATA and the SMART self-test log (READ LOG 06h). NVMe: Device Self-test (14h, code 1h
// short, 2h extended, Fh abort) and the Device Self-test log (06h). A test runs short-test-seconds
// or extended-test-seconds of virtual time in the background; it passes, or fails at
// self-test-fail-lba where that names a block. A new test on SATA stops the one running (logged
// as aborted by the host); NVMe refuses it with Device Self-test in Progress. The log keeps the
// newest 20 results in self-test-log: KIND:RESULT:HOURS:LBA, newest first.
#include "sim/model/self_test.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "sim/model/features.h"
#include "sim/model/log_commands.h"

namespace sim {

namespace {

const uint8_t kExecuteImmediate = 0xD4;
const uint8_t kSelfTestLog = 0x06;
const uint8_t kDeviceSelfTest = 0x14;
// Status that nvme_self_test returns when a short or extended test is asked for while one is still
// running.
const int kNvmeSelfTestInProgress = 0x011D;
// Bounds both the stored list in add_entry and the number of result slots written into the NVMe
// log.
const size_t kLogEntries = 20;
// Four header bytes plus 20 results of 28 bytes each: 4 + 20 × 28 = 564.
const size_t kNvmeLogBytes = 564;

// One result, parsed from or written back to an item of self-test-log; has_lba is false where the
// item's fourth field is "-".
struct SelfTestEntry {
    std::string kind;    // short, extended, conveyance
    std::string result;  // passed, aborted, failed
    // Power-on hours read when the result was logged, not when the test began.
    unsigned long long hours = 0;
    bool has_lba = false;
    unsigned long long lba = 0;
};

bool valid_kind(const std::string& v) { return v == "short" || v == "extended" || v == "conveyance"; }
bool valid_result(const std::string& v) { return v == "passed" || v == "aborted" || v == "failed"; }

// "none" stands for an empty log; an empty text or a trailing comma is refused because getline
// would drop the empty last item unnoticed. Every item must split on ':' into exactly four fields.
// With out null the text is only checked, as valid_log does.
bool parse_log(const std::string& v, std::vector<SelfTestEntry>* out) {
    if (v == "none") return true;
    if (v.empty() || v.back() == ',') return false;
    std::stringstream list(v);
    std::string item;
    while (std::getline(list, item, ',')) {
        std::stringstream fields(item);
        std::vector<std::string> f;
        std::string x;
        while (std::getline(fields, x, ':')) f.push_back(x);
        if (f.size() != 4 || !valid_kind(f[0]) || !valid_result(f[1]) || !valid_uint(f[2]) ||
            (f[3] != "-" && !valid_uint(f[3])))
            return false;
        SelfTestEntry e{f[0], f[1], std::stoull(f[2]), f[3] != "-", f[3] != "-" ? std::stoull(f[3]) : 0};
        if (out) out->push_back(e);
    }
    return true;
}

bool valid_log(const std::string& v) { return v.size() <= 2000 && parse_log(v, nullptr); }
bool valid_running(const std::string& v) { return v == "none" || valid_kind(v); }
bool valid_lba(const std::string& v) { return v == "none" || valid_uint(v); }

std::vector<SelfTestEntry> log_of(const Drive& d) {
    std::vector<SelfTestEntry> entries;
    parse_log(d.get(Key::SelfTestLog), &entries);
    return entries;
}

// The new entry goes in front, so the list stays newest first; once there are 21 entries, resize
// drops the oldest, the last one.
void add_entry(Drive& d, const SelfTestEntry& e) {
    std::vector<SelfTestEntry> entries = log_of(d);
    entries.insert(entries.begin(), e);
    if (entries.size() > kLogEntries) entries.resize(kLogEntries);
    std::string text;
    for (const SelfTestEntry& x : entries)
        text += (text.empty() ? "" : ",") + x.kind + ":" + x.result + ":" + std::to_string(x.hours) + ":" +
                (x.has_lba ? std::to_string(x.lba) : "-");
    d.set(Key::SelfTestLog, text);
}

// Any kind but "extended" takes short-test-seconds, so a conveyance test runs as long as a short
// one.
long long seconds_of(const Drive& d, const std::string& kind) {
    return d.num(kind == "extended" ? Key::ExtendedTestSeconds : Key::ShortTestSeconds);
}

unsigned long long hours(const Drive& d) { return static_cast<unsigned long long>(d.num(Key::PowerOnHours)); }

// Callers check that a test is running first; the result is logged with no LBA and with the
// current power-on hours.
void stop(Drive& d, const char* result) {
    SelfTestEntry e{d.get(Key::SelfTestRunning), result, hours(d), false, 0};
    d.set(Key::SelfTestRunning, "none");
    add_entry(d, e);
}

// Settling at once means that with zero seconds the test is logged as passed or failed before the
// command returns.
void start(Machine& m, Drive& d, const std::string& kind) {
    d.set(Key::SelfTestRunning, kind);
    d.set_num(Key::SelfTestStartedAt, static_cast<long long>(m.now()));
    d.set_num(Key::SelfTests, d.num(Key::SelfTests) + 1);
    settle_self_test(m, d);
}

// Tenths (SATA) or percent (NVMe) of the test under way that are done.
long long done_of(Machine& m, const Drive& d, long long whole) {
    // Example: a 60-second short test with 30 seconds spent and whole 10 gives 30 × 10 / 60 = 5; a
    // zero length gives 0 and avoids dividing by zero.
    long long total = seconds_of(d, d.get(Key::SelfTestRunning));
    long long spent = static_cast<long long>(m.now()) - d.num(Key::SelfTestStartedAt);
    return total > 0 ? spent * whole / total : 0;
}

const char* ata_name_of(const Drive&, const AtaCommand& cmd) {
    // Only SMART commands that carry 4Fh/C2h in LBA mid and high are claimed; read log is claimed
    // only for log 06h.
    if (cmd.command != kSmart || cmd.lba_mid() != 0x4F || cmd.lba_high() != 0xC2) return nullptr;
    if ((cmd.feature & 0xFF) == kExecuteImmediate) return "smart-execute-offline";
    if ((cmd.feature & 0xFF) == kReadLog && cmd.lba_low() == kSelfTestLog) return "smart-read-log";
    return nullptr;
}

// Fills a 512-byte sector: descriptors of 24 bytes from byte 2, the count at 508, the checksum at
// 511.
void put_ata_log(const Drive& d, uint8_t* t) {
    std::memset(t, 0, 512);
    t[0] = 0x01;  // revision
    std::vector<SelfTestEntry> entries = log_of(d);
    // Descriptors fill from the first slot; byte 508 names the newest.
    size_t n = entries.size() > 21 ? 21 : entries.size();
    // Entries are stored newest first, so they are taken in reverse: the oldest lands in slot 0
    // and the newest in slot n−1, which makes byte 508 its one-based index. At most 21 descriptors
    // fit, since 2 + 21 × 24 = 506.
    for (size_t i = 0; i < n; ++i) {
        const SelfTestEntry& e = entries[n - 1 - i];
        uint8_t* p = t + 2 + i * 24;
        // Any kind but short or extended is written as conveyance.
        p[0] = e.kind == "short" ? 0x01 : e.kind == "extended" ? 0x02 : 0x03;
        p[1] = e.result == "passed" ? 0x00 : e.result == "aborted" ? 0x10 : 0x70;  // failed: the read element
        // Only the low 16 bits of the hours fit.
        p[2] = static_cast<uint8_t>(e.hours);
        p[3] = static_cast<uint8_t>(e.hours >> 8);
        // The LBA is cut to 32 bits and stored little-endian in bytes 5 to 8; FFFFFFFFh marks a
        // result with no failing LBA.
        uint32_t lba = e.has_lba ? static_cast<uint32_t>(e.lba) : 0xFFFFFFFFu;
        for (int b = 0; b < 4; ++b) p[5 + b] = static_cast<uint8_t>(lba >> (8 * b));
    }
    t[508] = static_cast<uint8_t>(n);
    // Byte 511 makes all 512 bytes sum to zero modulo 256: if bytes 0 to 510 sum to 37h, it is
    // C9h.
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + t[i]);
    t[511] = static_cast<uint8_t>(-sum);
}

void run_ata(Machine& m, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    // Settling first makes a test whose time has passed show in the log, or be counted as
    // finished, before this command acts.
    settle_self_test(m, d);
    if ((cmd.feature & 0xFF) == kReadLog) {
        if (cmd.lba_low() != kSelfTestLog || cmd.count != 1 || !transfers(cmd, false, 512) ||
            !d.flag(Key::SelfTestFeature))
            return reply.abort();
        return put_ata_log(d, cmd.data);
    }
    if (!transfers(cmd, false, 0) || !d.flag(Key::SelfTestFeature)) return reply.abort();
    const char* kind = nullptr;
    switch (cmd.lba_low()) {
        case 0x01: kind = "short"; break;
        case 0x02: kind = "extended"; break;
        case 0x03:
            if (!d.flag(Key::ConveyanceFeature)) return reply.abort();
            kind = "conveyance";
            break;
        // Abort with no test under way still succeeds, and nothing is logged.
        case 0x7F:
            if (d.get(Key::SelfTestRunning) != "none") stop(d, "aborted");
            return;
        default: return reply.abort();
    }
    // On SATA a new test replaces the running one, which is logged as aborted by the host.
    if (d.get(Key::SelfTestRunning) != "none") stop(d, "aborted");
    start(m, d, kind);
}

const char* nvme_name_of(const Drive&, const NvmeCommand& cmd) {
    if (cmd.opcode == kDeviceSelfTest) return "device-self-test";
    if (cmd.opcode == kGetLogPage && (cmd.cdw10 & 0xFF) == kSelfTestLog) return "get-log-self-test";
    return nullptr;
}

// The dword count is zero-based, NUMDL from cdw10 bits 31:16 and NUMDU from cdw11 bits 15:0: cdw10
// = 008C0006h gives 140 + 1 = 141 dwords, 564 bytes. Any length up to the whole log is served from
// its start.
int nvme_log(Machine& m, Drive& d, NvmeCommand& cmd) {
    uint64_t dwords = ((cmd.cdw10 >> 16) | (static_cast<uint64_t>(cmd.cdw11 & 0xFFFF) << 16)) + 1;
    if (!cmd.data || dwords * 4 != cmd.len || cmd.len > kNvmeLogBytes) return kNvmeInvalidField;
    if (!d.flag(Key::SelfTestFeature)) return kNvmeInvalidField;
    uint8_t log[kNvmeLogBytes] = {};
    const std::string& running = d.get(Key::SelfTestRunning);
    // Byte 0 is the operation under way (1h short, any other kind 2h), byte 1 its percent done.
    if (running != "none") {
        log[0] = running == "short" ? 0x1 : 0x2;
        log[1] = static_cast<uint8_t>(done_of(m, d, 100));
    }
    std::vector<SelfTestEntry> entries = log_of(d);
    // Slots follow the stored order, so slot 0 holds the newest result; empty slots carry Fh in
    // their status byte.
    for (size_t i = 0; i < kLogEntries; ++i) {
        uint8_t* p = log + 4 + i * 28;
        if (i >= entries.size()) {
            p[0] = 0x0F;  // not used
            continue;
        }
        const SelfTestEntry& e = entries[i];
        uint8_t result = e.result == "passed" ? 0x0 : e.result == "aborted" ? 0x1 : 0x7;
        // Code in the high nibble (any kind but short shows as 2h) and result in the low: 0h
        // passed, 1h aborted, 7h failed.
        p[0] = static_cast<uint8_t>((e.kind == "short" ? 0x10 : 0x20) | result);
        put_le(p + 4, 8, e.hours);
        // A failure always names namespace 1; without a failing LBA only the NSID is marked valid.
        if (e.result == "failed") {
            p[1] = 2;     // the media segment
            p[2] = 0x03;  // NSID and FLBA hold
            put_le(p + 12, 4, 1);
            if (e.has_lba)
                put_le(p + 16, 8, e.lba);
            else
                p[2] = 0x01;
        }
    }
    // cmd.len was checked above against the 564-byte buffer, so the copy stays inside it.
    std::memcpy(cmd.data, log, cmd.len);
    return 0;
}

int nvme_self_test(Machine& m, Drive& d, NvmeCommand& cmd) {
    // Without the feature the command is answered as though the opcode did not exist.
    if (!d.flag(Key::SelfTestFeature)) return kNvmeInvalidOpcode;
    switch (cmd.cdw10 & 0xF) {
        case 0x1:
        case 0x2:
            // Unlike SATA, NVMe refuses a second test instead of aborting the first.
            if (d.get(Key::SelfTestRunning) != "none") return kNvmeSelfTestInProgress;
            start(m, d, (cmd.cdw10 & 0xF) == 0x1 ? "short" : "extended");
            return 0;
        case 0xF:
            // Fh with nothing running succeeds without logging.
            if (d.get(Key::SelfTestRunning) != "none") stop(d, "aborted");
            return 0;
        default: return kNvmeInvalidField;
    }
}

int run_nvme(Machine& m, Drive& d, NvmeCommand& cmd) {
    settle_self_test(m, d);
    // Any command that is not Device Self-test is taken as the log read.
    return cmd.opcode == kDeviceSelfTest ? nvme_self_test(m, d, cmd) : nvme_log(m, d, cmd);
}

}  // namespace

// A test is logged lazily, when a command or a data read next settles it: started at 100 with 60
// seconds, it ends at the first settle at or after 160. A set self-test-fail-lba turns the result
// into a failure at that LBA.
void settle_self_test(Machine& m, Drive& d) {
    const std::string running = d.get(Key::SelfTestRunning);
    if (running == "none") return;
    if (static_cast<long long>(m.now()) < d.num(Key::SelfTestStartedAt) + seconds_of(d, running)) return;
    const std::string& fail = d.get(Key::SelfTestFailLba);
    SelfTestEntry e{running, fail == "none" ? "passed" : "failed", hours(d), fail != "none",
                    fail != "none" ? std::stoull(fail) : 0};
    d.set(Key::SelfTestRunning, "none");
    add_entry(d, e);
}

void put_ata_self_test_data(Machine& m, Drive& d, uint8_t* t) {
    settle_self_test(m, d);
    // Without the feature the three capability bits this function otherwise sets (01h, 10h, 20h)
    // are cleared.
    if (!d.flag(Key::SelfTestFeature)) {
        t[367] &= static_cast<uint8_t>(~0x31);
        return;
    }
    t[367] |= 0x11;
    if (d.flag(Key::ConveyanceFeature)) t[367] |= 0x20;
    // Seconds are rounded up to whole minutes: 61 seconds give 2, 1800 give 30.
    long long short_minutes = (d.num(Key::ShortTestSeconds) + 59) / 60;
    long long extended_minutes = (d.num(Key::ExtendedTestSeconds) + 59) / 60;
    t[372] = static_cast<uint8_t>(short_minutes > 255 ? 255 : short_minutes);
    // Past 254 minutes the extended time goes into the word at 375.
    t[373] = static_cast<uint8_t>(extended_minutes > 254 ? 0xFF : extended_minutes);
    // The word is always written: 300 minutes make byte 373 FFh, byte 375 2Ch and byte 376 01h.
    t[375] = static_cast<uint8_t>(extended_minutes);
    t[376] = static_cast<uint8_t>(extended_minutes >> 8);
    // The conveyance time repeats the short time.
    t[374] = d.flag(Key::ConveyanceFeature) ? t[372] : 0;
    // While a test runs, the status byte is F0h plus the tenths still to do, kept between 1 and 9:
    // halfway gives F5h, a test just started F9h.
    if (d.get(Key::SelfTestRunning) != "none") {
        long long remaining = 10 - done_of(m, d, 10);
        if (remaining > 9) remaining = 9;
        if (remaining < 1) remaining = 1;
        t[363] = static_cast<uint8_t>(0xF0 | remaining);
        return;
    }
    std::vector<SelfTestEntry> entries = log_of(d);
    // Otherwise the newest result counts: 00h for passed or an empty log, 10h for aborted, 70h for
    // failed.
    t[363] = entries.empty() || entries[0].result == "passed" ? 0x00 : entries[0].result == "aborted" ? 0x10 : 0x70;
}

void put_nvme_self_test_identify(const Drive& d, uint8_t* id) {
    if (!d.flag(Key::SelfTestFeature)) return;
    id[256] |= 0x10;  // OACS: Device Self-test
    long long minutes = (d.num(Key::ExtendedTestSeconds) + 59) / 60;
    // The extended test time in minutes goes at byte 316 as two little-endian bytes, capped at
    // FFFFh.
    put_le(id + 316, 2, static_cast<unsigned long long>(minutes > 0xFFFF ? 0xFFFF : minutes));
}

// Conveyance applies to SATA only, while the run state, timings and log are kept for both kinds of
// drive.
Feature self_test_feature() {
    return Feature{
        "self-test",
        {
            {Key::SelfTestFeature, kBoth, "1", valid_bool, true, true},
            {Key::ConveyanceFeature, kSata, "0", valid_bool, true, true},
            {Key::ShortTestSeconds, kBoth, "60", valid_uint, true, true},
            {Key::ExtendedTestSeconds, kBoth, "1800", valid_uint, true, true},
            {Key::SelfTestFailLba, kBoth, "none", valid_lba, true, true},
            {Key::SelfTestRunning, kBoth, "none", valid_running, true, true},
            {Key::SelfTestStartedAt, kBoth, "0", valid_uint, true, true},
            {Key::SelfTestLog, kBoth, "none", valid_log, true, true},
            {Key::SelfTests, kBoth, "0", valid_uint, false, true},
        },
        {AtaFeature{ata_name_of, run_ata}},
        {NvmeFeature{nvme_name_of, run_nvme}},
    };
}

}  // namespace sim
