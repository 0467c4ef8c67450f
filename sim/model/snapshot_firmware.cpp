// The drive firmware's snapshot feature: the send command takes a time record with an action
// code (1 backup, 2 recovery, 3 erase) and accepts or refuses it by the drive's state; the
// receive command answers with the time record (sub-command 1) or the status record (2). SATA
// drives take them as ATA 8Ch/8Dh, NVMe drives as admin opcodes EDh/EEh with the sub-command
// in cdw12.
//
// States: 0 ready, 1 a backup is under way, 2 a recovery is under way, 3 preparing the next
// backup; the drive knows no others. The state is what simctl sets: restarts are not
// modelled and a power cycle leaves it, so no action moves the drive out of a state. What it accepts:
//   state 3 or unknown   nothing; the error byte stays
//   backup               refused in state 1 (error 1) and 2 (error 2)
//   recovery             refused in state 1 (error 6), in state 2 (error 4), and when the drive
//                        was never backed up (error 3)
//   erase                refused in state 1 (error 5)
// An accepted action clears the error byte; a backup keeps the record's time as the last
// backup, an erase forgets the last backup. A record with a wrong tag, a wrong checksum or,
// for a backup, an impossible time is refused and changes nothing else.
//
// With snapshot-feature=0 the firmware has no snapshot feature: the four commands are unknown to
// it, as they are to the kernel tier's emulated drives (ATA: aborted; NVMe: Invalid Opcode).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/model/features.h"

namespace sim {

namespace {

enum : uint8_t { kAtaSend = 0x8C, kAtaReceive = 0x8D, kNvmeSend = 0xED, kNvmeReceive = 0xEE };
enum : int { kBackup = 1, kRecovery = 2, kErase = 3 };
enum : int { kReady = 0, kBackupUnderWay = 1, kRecoveryUnderWay = 2 };
enum : int { kTimeRecord = 1, kStatusRecord = 2 };
const size_t kRecord = 512;
const int kTagAt = 510, kChecksumAt = 511;
const uint8_t kTag = 0xC4;

enum class Verdict { Accepted, Malformed, Refused };

// A byte value as simctl takes it: decimal, or hex with 0x.
bool valid_record_byte(const std::string& v) {
    if (v.size() > 2 && v[0] == '0' && v[1] == 'x') {
        if (v.size() > 4) return false;
        for (size_t i = 2; i < v.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
        return true;
    }
    return valid_byte(v) && (v == "0" || v[0] != '0');
}

uint8_t record_byte(const Drive& d, Key key) {
    return static_cast<uint8_t>(std::strtoul(d.get(key).c_str(), nullptr, 0));
}

// The time record's bytes 0..5: seconds, minutes, hours, day, month, year - 2000.
bool time_fields_valid(const uint8_t t[6]) {
    return t[0] <= 60 && t[1] <= 59 && t[2] <= 23 && t[3] >= 1 && t[3] <= 31 && t[4] >= 1 && t[4] <= 12;
}

// "YYYY-MM-DD hh:mm:ss" with the year 2000..2255, into time record bytes 0..5.
bool parse_backup_time(const std::string& v, uint8_t t[6]) {
    if (v.size() != 19) return false;
    for (size_t i = 0; i < v.size(); ++i) {
        char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !std::isdigit(static_cast<unsigned char>(v[i])) : v[i] != want) return false;
    }
    int year = std::atoi(v.c_str()), fields[5];
    for (int i = 0; i < 5; ++i) fields[i] = std::atoi(v.c_str() + 5 + 3 * i);
    if (year < 2000 || year > 2255) return false;
    t[5] = static_cast<uint8_t>(year - 2000);
    for (int i = 0; i < 5; ++i) t[4 - i] = static_cast<uint8_t>(fields[i]);
    return time_fields_valid(t);
}

bool valid_last_backup(const std::string& v) {
    uint8_t t[6];
    return v == "never" || parse_backup_time(v, t);
}

std::string format_backup_time(const uint8_t t[6]) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + t[5], t[4], t[3], t[2], t[1], t[0]);
    return text;
}

// The bytes that are not zero, as OFFSET:HEX: the whole record in a line.
std::string describe_record(const uint8_t* r) {
    std::string text;
    char item[16];
    for (size_t i = 0; i < kRecord; ++i) {
        if (!r[i]) continue;
        std::snprintf(item, sizeof item, "%s%zu:%02X", text.empty() ? "" : " ", i, r[i]);
        text += item;
    }
    return text.empty() ? "zero" : text;
}

void seal(uint8_t* r) {
    r[kTagAt] = kTag;
    uint8_t sum = 0;
    for (int i = 0; i < kChecksumAt; ++i) sum = static_cast<uint8_t>(sum + r[i]);
    r[kChecksumAt] = static_cast<uint8_t>(-sum);
}

bool sealed(const uint8_t* r) {
    uint8_t sum = 0;
    for (size_t i = 0; i < kRecord; ++i) sum = static_cast<uint8_t>(sum + r[i]);
    return r[kTagAt] == kTag && sum == 0;
}

// The error byte a refusal leaves, 0 when the action is accepted, -1 when refused silently.
int refusal(const Drive& d, int action) {
    int state = record_byte(d, Key::State);
    if (state != kReady && state != kBackupUnderWay && state != kRecoveryUnderWay) return -1;
    switch (action) {
        case kBackup:
            if (state == kBackupUnderWay) return 1;    // Already Backup
            if (state == kRecoveryUnderWay) return 2;  // Cannot Backup in Recovery
            return 0;
        case kRecovery:
            if (state == kRecoveryUnderWay) return 4;         // Already Recovery
            if (state == kBackupUnderWay) return 6;           // No Backup information
            if (d.get(Key::LastBackup) == "never") return 3;  // No Backup for Recovery
            return 0;
        default:
            if (state == kBackupUnderWay) return 5;  // Cannot Security Erase in Backup
            return 0;
    }
}

Verdict take_record(Drive& d, int action, const uint8_t* r) {
    d.set(Key::LastRecord, describe_record(r));
    if (action < kBackup || action > kErase || !sealed(r)) return Verdict::Malformed;
    if (action == kBackup && !time_fields_valid(r)) return Verdict::Malformed;
    int error = refusal(d, action);
    if (error < 0) return Verdict::Refused;
    d.set_num(Key::Error, error);
    if (error > 0) return Verdict::Refused;
    d.set_num(Key::LastAction, action);
    if (action == kBackup) d.set(Key::LastBackup, format_backup_time(r));
    if (action == kErase) d.set(Key::LastBackup, "never");
    return Verdict::Accepted;
}

bool fill_record(const Drive& d, int sub, uint8_t* r) {
    if (sub != kTimeRecord && sub != kStatusRecord) return false;
    std::memset(r, 0, kRecord);
    if (sub == kTimeRecord) {
        if (d.get(Key::LastBackup) != "never") parse_backup_time(d.get(Key::LastBackup), r);
        seal(r);
        return true;
    }
    r[0] = record_byte(d, Key::State);
    r[1] = record_byte(d, Key::Error);
    seal(r);
    r[kTagAt] = record_byte(d, Key::Tag);
    return true;
}

bool has_feature(const Drive& d) { return d.get(Key::SnapshotFeature) == "1"; }

const char* snapshot_ata_name(const Drive& d, const AtaCommand& cmd) {
    if (!has_feature(d)) return nullptr;
    if (cmd.command == kAtaSend) return "snapshot-send";
    if (cmd.command == kAtaReceive) return "snapshot-receive";
    return nullptr;
}

// The command repeats its code in LBA low; the record travels in the command's own direction.
void ata_snapshot(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    bool send = cmd.command == kAtaSend;
    if (!transfers(cmd, send, kRecord) || cmd.lba_low() != cmd.command) return reply.abort();
    bool ok = send ? take_record(d, cmd.feature, cmd.data) == Verdict::Accepted : fill_record(d, cmd.feature, cmd.data);
    if (!ok) reply.abort();
}

const char* snapshot_nvme_name(const Drive& d, const NvmeCommand& cmd) {
    if (!has_feature(d)) return nullptr;
    if (cmd.opcode == kNvmeSend) return "snapshot-send";
    if (cmd.opcode == kNvmeReceive) return "snapshot-receive";
    return nullptr;
}

int nvme_snapshot(Machine&, Drive& d, NvmeCommand& cmd) {
    if (cmd.len != kRecord || !cmd.data || cmd.cdw12 >> 24 != cmd.opcode) return kNvmeInvalidField;
    int sub = static_cast<int>(cmd.cdw12 & 0x00FFFFFF);
    if (cmd.opcode == kNvmeReceive) return fill_record(d, sub, cmd.data) ? 0 : kNvmeInvalidField;
    switch (take_record(d, sub, cmd.data)) {
        case Verdict::Accepted: return 0;
        case Verdict::Refused: return kNvmeCommandSequenceError;
        default: return kNvmeInvalidField;
    }
}

}  // namespace

Feature snapshot_firmware_feature() {
    return Feature{
        "snapshot",
        {
            {Key::SnapshotFeature, kBoth, "1", valid_bool, true, true},
            {Key::State, kBoth, "0", valid_record_byte, true, true},
            {Key::Error, kBoth, "0", valid_record_byte, true, true},
            {Key::Tag, kBoth, "0xC4", valid_record_byte, true, true},
            {Key::LastBackup, kBoth, "never", valid_last_backup, true, true},
            {Key::LastAction, kBoth, "none", nullptr, false, true},
            {Key::LastRecord, kBoth, "none", nullptr, false, true},
        },
        {AtaFeature{snapshot_ata_name, ata_snapshot}},
        {NvmeFeature{snapshot_nvme_name, nvme_snapshot}},
    };
}

}  // namespace sim
