// READ LOG EXT: the log directory, the device statistics and the IDENTIFY DEVICE data log,
// one or more whole pages per command.
#include <cstring>

#include "sim/model/features.h"
#include "sim/model/identity.h"

namespace sim {

namespace {

const uint8_t kReadLogExt = 0x2F;

enum : uint8_t { kDirectory = 0x00, kStatistics = 0x04, kIdentifyData = 0x30 };

// Pages of each log this drive keeps.
int pages_of(uint8_t log) {
    switch (log) {
        case kDirectory: return 1;
        case kStatistics: return 2;
        case kIdentifyData: return 2;
        default: return 0;
    }
}

void put_qword(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A statistic: value in bits 47..0, supported and valid flags in byte 7.
void put_statistic(uint8_t* p, uint64_t v) {
    put_qword(p, v & 0xFFFFFFFFFFFFull);
    p[7] = 0xC0;
}

void put_page(const Drive& d, uint8_t log, int page, uint8_t* out) {
    std::memset(out, 0, 512);
    if (log == kDirectory) {
        out[0] = 0x01;  // version
        for (uint8_t l : {kStatistics, kIdentifyData}) out[l * 2] = static_cast<uint8_t>(pages_of(l));
        return;
    }
    if (page == 0) {
        // The list of supported pages.
        out[0] = 0x01;
        out[8] = static_cast<uint8_t>(pages_of(log));
        for (int p = 0; p < pages_of(log); ++p) out[9 + p] = static_cast<uint8_t>(p);
        return;
    }
    if (log == kIdentifyData) return build_ata_identify(d, out);
    // General statistics: header, power cycles, power-on hours, positioned writes received.
    out[0] = 0x01;
    out[2] = static_cast<uint8_t>(page);
    put_statistic(out + 8, static_cast<uint64_t>(d.num(Key::PowerCycles)));
    put_statistic(out + 16, static_cast<uint64_t>(d.num(Key::PowerOnHours)));
    put_statistic(out + 24, static_cast<uint64_t>(d.num(Key::Writes)));
}

const char* log_name_of(const Drive&, const AtaCommand& cmd) {
    return cmd.command == kReadLogExt ? "read-log-ext" : nullptr;
}

void read_log(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    uint8_t log = cmd.lba_low();
    int first = static_cast<int>((cmd.lba >> 8) & 0xFFFF);
    int count = cmd.count;
    if (count == 0 || first + count > pages_of(log) || !transfers(cmd, false, static_cast<size_t>(count) * 512))
        return reply.abort();
    for (int i = 0; i < count; ++i) put_page(d, log, first + i, cmd.data + i * 512);
}

}  // namespace

Feature log_feature() { return Feature{"logs", {}, {AtaFeature{log_name_of, read_log}}, {}}; }

}  // namespace sim
