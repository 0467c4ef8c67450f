// How the simulated drive is put together: each feature (identity, snapshot firmware, security,
// controller...) registers the keys it keeps and the commands it answers. The SAT and NVMe layers
// decode what the kernel would hand the drive and dispatch to the feature that owns the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/model/machine.h"

namespace sim {

enum : unsigned { kSata = 1, kNvme = 2, kBoth = 3 };

// A key of a drive's state, as morrowkeep-simctl sets and shows it.
struct KeySpec {
    Key key;
    unsigned kinds;                       // kSata, kNvme or both
    const char* initial;                  // value on a fresh drive
    bool (*valid)(const std::string& v);  // nullptr: any text
    bool settable;                        // `set` may change it
    bool shown;                           // `show` prints it
};

// An ATA command as the drive receives it, after the SAT layer took the CDB apart.
struct AtaCommand {
    bool ata16 = false;
    bool extend = false;
    int protocol = 0;  // SAT protocol field, bits 4..1 of CDB byte 1
    bool ck_cond = false;
    uint16_t feature = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
    uint8_t device = 0;
    uint8_t command = 0;
    bool to_device = false;  // data direction the kernel carries out
    uint8_t* data = nullptr;
    size_t len = 0;           // bytes the kernel carries in the data direction
    unsigned timeout_ms = 0;  // the time-out its request carries
    bool timed_out = false;   // it outlasted that time-out: the kernel ended the request
    uint8_t lba_low() const { return static_cast<uint8_t>(lba); }
    uint8_t lba_mid() const { return static_cast<uint8_t>(lba >> 8); }
    uint8_t lba_high() const { return static_cast<uint8_t>(lba >> 16); }
};

// The registers the drive ends a command with.
struct AtaReply {
    uint8_t status = 0x50;  // DRDY | DSC
    uint8_t error = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
    uint8_t device = 0;
    // DRDY | ERR with ABRT, as the kernel tier's emulated disk ends a command it rejects: no DSC,
    // which ATA made obsolete, so nothing may count on a STATUS of 51h.
    void abort() {
        status = 0x41;
        error = 0x04;
    }
};

struct AtaFeature {
    // The command's name (for fail/refuse/timeout lists) when this feature answers it.
    const char* (*name_of)(const Drive& drive, const AtaCommand& cmd);
    void (*run)(Machine& m, Drive& drive, AtaCommand& cmd, AtaReply& reply);
};

struct NvmeCommand {
    uint8_t opcode = 0;
    uint32_t nsid = 0;
    uint32_t cdw10 = 0, cdw11 = 0, cdw12 = 0, cdw13 = 0, cdw14 = 0, cdw15 = 0;
    uint8_t* data = nullptr;
    uint32_t len = 0;
    uint32_t timeout_ms = 0;  // the record's time-out; 0 leaves it to the driver
    bool timed_out = false;   // it outlasted that time-out: the driver gave up and reset the controller
};

// NVMe status values as the admin ioctl returns them (Do Not Retry set).
enum : int {
    kNvmeInvalidOpcode = 0x4001,
    kNvmeInvalidField = 0x4002,
    kNvmeInvalidNamespace = 0x400B,
    kNvmeCommandSequenceError = 0x400C,
    kNvmeInvalidFormat = 0x410A,
    kNvmeSanitizeInProgress = 0x001D,  // no Do Not Retry: the command may be tried again later
};

struct NvmeFeature {
    const char* (*name_of)(const Drive& drive, const NvmeCommand& cmd);
    // Returns the NVMe status, 0 for success.
    int (*run)(Machine& m, Drive& drive, NvmeCommand& cmd);
};

struct Feature {
    const char* name;
    std::vector<KeySpec> keys;
    std::vector<AtaFeature> ata;
    std::vector<NvmeFeature> nvme;
};

// All features, in the order their keys are shown and their commands tried.
const std::vector<Feature>& features();
const KeySpec* find_key(const std::string& name, Kind kind);

// The command takes `seconds` of virtual time. When that outlasts the time-out of its request, the
// kernel ends the request at the time-out (as for a command in `timeout`) while the drive goes
// on: only the time-out passes, the command is marked timed out and the result is false.
bool take_time(Machine& m, AtaCommand& cmd, long long seconds);

// The drive is switched off and on: a drive with a user password set comes up locked, and one in
// normal code reports the firmware revision its info block holds.
void power_cycle(Drive& drive);

// A security erase that ran on past its request's time-out: true while it still runs; once its
// time has passed it ends as a completed erase would (no password, unlocked).
bool still_erasing(Machine& m, Drive& drive);

// A sanitize under way (either kind of drive) ends once sanitize-seconds have passed since it
// began: completed, or failed with sanitize-fails.
void settle_sanitize(Machine& m, Drive& drive);

// True when a sanitize under way makes the drive abort `cmd` (all but IDENTIFY DEVICE and
// SANITIZE STATUS EXT).
bool sanitize_refuses(Machine& m, Drive& drive, const AtaCommand& cmd);

// True when a security erase still running after its request's time-out makes the drive abort
// `cmd`: all but IDENTIFY DEVICE and the security commands, which abort on their own.
bool security_erase_refuses(Machine& m, Drive& drive, const AtaCommand& cmd);

// True while a SATA drive carries out a sanitize or a security erase: it takes no writes.
bool busy_erasing(Machine& m, Drive& drive);

// True when a sanitize under way makes the controller refuse `cmd` (all but Identify, Get Log
// Page, Get Features and Sanitize itself, which reports the sanitize in progress).
bool nvme_sanitize_refuses(Machine& m, Drive& drive, const NvmeCommand& cmd);

// What each namespace of an NVMe drive holds, one item per namespace: data, zero (erased), noise
// (cryptographically erased) or pattern-XXXXXXXX (overwritten).
std::vector<std::string> namespace_data(const Drive& drive);
void set_namespace_data(Drive& drive, const std::vector<std::string>& items);

// Checks that an ATA data command carries exactly `bytes` in the expected direction.
bool transfers(const AtaCommand& cmd, bool to_device, size_t bytes);

// Key value checks shared by the features.
bool valid_bool(const std::string& v);
bool valid_uint(const std::string& v);
bool valid_byte(const std::string& v);
bool valid_name_list(const std::string& v);
bool valid_index_list(const std::string& v);
// A 16-bit word, decimal or 0x hex.
bool valid_word(const std::string& v);

}  // namespace sim
