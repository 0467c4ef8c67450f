// The drive's log of failed commands. SATA: the SMART summary error log (SMART READ LOG 01h) with
// its five error data structures and the device error count; NVMe: the Error Information log
// (Get Log Page 01h), four entries (ELPE 3). Both from error-log: CMD:ERROR:STATUS:LBA:HOURS,
// newest first, numbers decimal or 0x hex. On NVMe CMD is the command id, STATUS the Status Field
// and the namespace is 1; the health log's error count follows the list.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sim/model/error_log.h"
#include "sim/model/features.h"
#include "sim/model/log_commands.h"

namespace sim {

namespace {

const uint8_t kErrorLog = 0x01;
const unsigned kNvmeEntries = 4;

struct LoggedError {
    unsigned long long command = 0, error = 0, status = 0, lba = 0, hours = 0;
};

bool number(const std::string& v, unsigned long long* out) {
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        if (v.size() > 18 || !valid_word("0x" + v.substr(2, 4))) return false;
        *out = std::stoull(v, nullptr, 16);
        return true;
    }
    if (!valid_uint(v)) return false;
    *out = std::stoull(v);
    return true;
}

bool parse(const std::string& v, std::vector<LoggedError>* out) {
    if (v == "none") return true;
    if (v.empty() || v.back() == ',') return false;
    std::stringstream list(v);
    std::string item;
    while (std::getline(list, item, ',')) {
        std::stringstream fields(item);
        std::vector<unsigned long long> f;
        std::string x;
        unsigned long long n = 0;
        while (std::getline(fields, x, ':')) {
            if (!number(x, &n)) return false;
            f.push_back(n);
        }
        if (f.size() != 5 || f[0] > 0xFFFF || f[1] > 0xFF || f[2] > 0xFFFF) return false;
        if (out) out->push_back(LoggedError{f[0], f[1], f[2], f[3], f[4]});
    }
    return true;
}

bool valid_log(const std::string& v) { return v.size() <= 2000 && parse(v, nullptr); }

std::vector<LoggedError> entries_of(const Drive& d) {
    std::vector<LoggedError> e;
    parse(d.get(Key::ErrorLog), &e);
    return e;
}

const char* ata_name_of(const Drive&, const AtaCommand& cmd) {
    bool signature = cmd.lba_mid() == 0x4F && cmd.lba_high() == 0xC2;
    if (cmd.command != kSmart || !signature || (cmd.feature & 0xFF) != kReadLog || cmd.lba_low() != kErrorLog)
        return nullptr;
    return "smart-read-error-log";
}

void read_error_log(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    if (cmd.count != 1 || !transfers(cmd, false, 512)) return reply.abort();
    uint8_t* t = cmd.data;
    std::memset(t, 0, 512);
    t[0] = 0x01;  // version
    std::vector<LoggedError> entries = entries_of(d);
    size_t n = entries.size() < 5 ? entries.size() : 5;
    // Structures fill from the first; byte 1 names the newest.
    for (size_t i = 0; i < n; ++i) {
        const LoggedError& e = entries[n - 1 - i];
        uint8_t* p = t + 2 + i * 90;
        uint8_t* failing = p + 48;  // the fifth command data structure
        failing[3] = static_cast<uint8_t>(e.lba);
        failing[4] = static_cast<uint8_t>(e.lba >> 8);
        failing[5] = static_cast<uint8_t>(e.lba >> 16);
        failing[6] = static_cast<uint8_t>(0x40 | ((e.lba >> 24) & 0x0F));
        failing[7] = static_cast<uint8_t>(e.command);
        uint8_t* error = p + 60;
        error[1] = static_cast<uint8_t>(e.error);
        error[3] = failing[3];
        error[4] = failing[4];
        error[5] = failing[5];
        error[6] = failing[6];
        error[7] = static_cast<uint8_t>(e.status);
        error[28] = static_cast<uint8_t>(e.hours);
        error[29] = static_cast<uint8_t>(e.hours >> 8);
    }
    t[1] = static_cast<uint8_t>(n);
    t[452] = static_cast<uint8_t>(entries.size());
    t[453] = static_cast<uint8_t>(entries.size() >> 8);
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + t[i]);
    t[511] = static_cast<uint8_t>(-sum);
}

const char* nvme_name_of(const Drive&, const NvmeCommand& cmd) {
    return cmd.opcode == kGetLogPage && (cmd.cdw10 & 0xFF) == kErrorLog ? "get-log-error" : nullptr;
}

int nvme_error_log(Machine&, Drive& d, NvmeCommand& cmd) {
    uint64_t dwords = ((cmd.cdw10 >> 16) | (static_cast<uint64_t>(cmd.cdw11 & 0xFFFF) << 16)) + 1;
    if (!cmd.data || dwords * 4 != cmd.len) return kNvmeInvalidField;
    std::vector<uint8_t> log(kNvmeEntries * 64, 0);
    std::vector<LoggedError> entries = entries_of(d);
    for (size_t i = 0; i < entries.size() && i < kNvmeEntries; ++i) {
        uint8_t* p = log.data() + i * 64;
        put_le(p, 8, entries.size() - i);  // error count: the newest is the highest
        put_le(p + 8, 2, 1);               // an I/O queue
        put_le(p + 10, 2, entries[i].command);
        put_le(p + 12, 2, entries[i].status << 1);
        put_le(p + 16, 8, entries[i].lba);
        put_le(p + 24, 4, 1);
    }
    // Past the entries the controller keeps, the log reads zero.
    std::memset(cmd.data, 0, cmd.len);
    std::memcpy(cmd.data, log.data(), cmd.len < log.size() ? cmd.len : log.size());
    return 0;
}

}  // namespace

// Identify Controller's ELPE, and the health log's error count.
void put_nvme_error_log_identify(const Drive&, uint8_t* id) { id[262] = kNvmeEntries - 1; }
unsigned long long error_log_count(const Drive& d) { return entries_of(d).size(); }

Feature error_log_feature() {
    return Feature{
        "error-log",
        {
            {Key::ErrorLog, kBoth, "none", valid_log, true, true},
        },
        {AtaFeature{ata_name_of, read_error_log}},
        {NvmeFeature{nvme_name_of, nvme_error_log}},
    };
}

}  // namespace sim
