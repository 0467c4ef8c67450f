// SPDX-License-Identifier: Apache-2.0
// A drive's own self-tests, on both kinds of drive: what the drive offers, starting and stopping
// one, following it to its end, and its log of results. SATA: SMART EXECUTE OFF-LINE IMMEDIATE,
// the self-test execution status of SMART READ DATA and the SMART self-test log (06h). NVMe:
// Device Self-test and the Device Self-test log (06h). A self-test reads the drive; it changes
// none of its data.
// Threads: on the caller's thread, one synchronous command at a time per drive; waiting sleeps through the seam.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class SelfTestKind { Short, Extended, Conveyance };
const char* self_test_kind_name(SelfTestKind kind);  // "short", "extended", "conveyance"
// False for any other word.
bool parse_self_test_kind(const std::string& word, SelfTestKind* kind);

// What one result says, on either kind of drive.
enum class SelfTestOutcome {
    Passed,      // completed without error
    Aborted,     // stopped before its end (by the host, a reset, a format...): no verdict
    Failed,      // the drive found a fault
    InProgress,  // still running
    Unknown,     // a result code with no meaning given to it
};
const char* self_test_outcome_name(SelfTestOutcome outcome);  // "passed", "aborted", ...

struct SelfTestEntry {
    std::string type;     // "short", "extended", "conveyance", "offline", "selective", "vendor"
    unsigned code = 0;    // SATA: the subcommand that ran it; NVMe: the Self-test Code
    unsigned status = 0;  // SATA: the execution status (bits 7..4); NVMe: the Self-test Result
    SelfTestOutcome outcome = SelfTestOutcome::Unknown;
    std::string result;  // "completed without error", "the read element failed", ...
    uint64_t power_on_hours = 0;
    bool has_lba = false;  // the first failing LBA, where the drive names one
    uint64_t lba = 0;
    bool has_segment = false;  // NVMe: the segment that failed
    unsigned segment = 0;
    bool has_nsid = false;  // NVMe: the namespace the failure is in
    uint32_t nsid = 0;
};

// What the drive offers and how long it says each test takes, in minutes (0: not given).
struct SelfTestOffer {
    bool self_tests = false;
    bool conveyance = false;
    unsigned short_minutes = 0, extended_minutes = 0, conveyance_minutes = 0;
    bool offers(SelfTestKind kind) const;
    unsigned minutes(SelfTestKind kind) const;
};

// The test under way, if any.
struct SelfTestProgress {
    bool in_progress = false;
    unsigned percent_done = 0;  // while in progress
};

// The drive's log, newest first, with the test under way.
struct SelfTestLog {
    bool read = false;
    std::string failure;  // when not read: the command that failed and why
    SelfTestOffer offer;
    SelfTestProgress progress;
    std::vector<SelfTestEntry> entries;
    // The newest entry that is not still running; null when there is none.
    const SelfTestEntry* last() const;
};

// Decoders of the drive's own bytes.
// SMART READ DATA: the offer (byte 367, minutes in 372..376) and the execution status (byte 363).
SelfTestOffer decode_ata_self_test_offer(const unsigned char* smart_data);
SelfTestProgress decode_ata_self_test_progress(const unsigned char* smart_data);
// The SMART self-test log sector (06h): its 21 descriptors from the newest, empty ones left out.
std::vector<SelfTestEntry> decode_ata_self_test_log(const unsigned char* sector);
// Identify Controller: OACS bit 4 offers Device Self-test, EDSTT its extended time.
SelfTestOffer decode_nvme_self_test_offer(const unsigned char* identify_controller);
// The Device Self-test log (06h), kNvmeSelfTestLogBytes.
SelfTestProgress decode_nvme_self_test_progress(const unsigned char* log);
std::vector<SelfTestEntry> decode_nvme_self_test_log(const unsigned char* log);

// The commands. Each returns true when the drive carried the command out; otherwise the command
// outcome (command_outcome.h) says why, or `failure` where there is one.
bool read_self_test_offer(int fd, bool nvme, SelfTestOffer* offer, std::string* failure);
bool read_self_test_progress(int fd, bool nvme, SelfTestProgress* progress, std::string* failure);
// Starts `kind` in the background (NVMe: for the controller and all its namespaces). A conveyance
// test on NVMe is refused here, with nothing sent.
bool start_self_test(int fd, bool nvme, SelfTestKind kind, std::string* failure);
// Stops the test under way.
bool abort_self_test(int fd, bool nvme, std::string* failure);
// The offer, the progress and the log entries.
SelfTestLog read_self_test_log(int fd, bool nvme);

// Reads the progress every `poll_seconds` (virtual time on the simulated machine) until the test
// is no longer in progress, calling `show` with each percentage; false with `failure` when a
// reading failed.
bool wait_for_self_test(int fd, bool nvme, unsigned poll_seconds, const std::function<void(unsigned)>& show,
                        std::string* failure);
