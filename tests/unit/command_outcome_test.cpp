// SPDX-License-Identifier: Apache-2.0
// The reason a command failed, kept after the bool has been returned.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <morrowkeep/device/ata_passthru.h>
#include <morrowkeep/device/command_outcome.h>
#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/nvme_passthru.h>
#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Builds an AtaOutcome from its parts. At most 32 sense bytes are copied, but sense_len keeps the
// full vector length. Empty sense leaves the sense bytes as AtaOutcome's default leaves them.
AtaOutcome ata(int result, unsigned char status, unsigned short host, unsigned short driver,
               std::vector<unsigned char> sense, int error_number = 0) {
    AtaOutcome o;
    o.result = result;
    o.status = status;
    o.host_status = host;
    o.driver_status = driver;
    o.error_number = error_number;
    if (!sense.empty()) std::memcpy(o.sense, sense.data(), sense.size() < 32 ? sense.size() : 32);
    o.sense_len = static_cast<int>(sense.size());
    return o;
}

// Each record replaces the last outcome, so each case is classified on its own. The time-out in
// milliseconds shows up only in a time-out reason: 50000 gives "50 s", and 5500 gives "6 s" rather
// than a truncated 5.
TEST(CommandOutcome, ReasonOfEachAtaOutcome) {
    struct Case {
        const char* what;
        AtaOutcome outcome;
        unsigned timeout_ms;
        CommandCategory category;
        std::string reason;
    };
    // The CK_COND case has SCSI status 2 and sense data yet counts as Ok; its last sense byte is
    // 50h, where the recovered-error case has 51h and is reported as ATA status 51h. A first sense
    // byte of 7Fh matches neither the 70h nor the 72h layout.
    const std::vector<Case> cases = {
        {"success", ata(0, 0, 0, 0, {}), 50000, CommandCategory::Ok, ""},
        {"CK_COND success", ata(0, 2, 0, 8, {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0,
                                             0,    0,    0xFF, 0,    0, 0, 0, 0,    0,    0x40, 0x50}),
         5000, CommandCategory::Ok, ""},
        {"aborted, older libata fixed sense",
         ata(0, 2, 0, 8, {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x41, 0, 0, 0, 0, 0, 0, 0, 0x8D}), 50000,
         CommandCategory::DriveError, "the drive aborted the command (ABORTED COMMAND)"},
        {"ERR with a recovered-error key, descriptor sense",
         ata(0, 2, 0, 8,
             {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x51}),
         5000, CommandCategory::DriveError, "the drive reported an error (RECOVERED ERROR, ATA status 51h error 40h)"},
        {"medium error", ata(0, 2, 0, 8, {0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x04}), 50000,
         CommandCategory::DriveError, "the drive reported an error (MEDIUM ERROR, ATA status 00h error 00h)"},
        {"kernel refused", ata(-1, 0, 0, 0, {}, EPERM), 50000, CommandCategory::RefusedByKernel,
         "the kernel refused it (Operation not permitted)"},
        {"time-out", ata(0, 0, 0x03, 0, {}), 50000, CommandCategory::TimedOut, "no answer within 50 s"},
        {"driver time-out, odd milliseconds", ata(0, 0, 0, 0x06, {}), 5500, CommandCategory::TimedOut,
         "no answer within 6 s"},
        {"host error", ata(0, 0, 0x07, 0, {}), 50000, CommandCategory::Transport,
         "the transport failed (SCSI status 00h, host status 07h, driver status 00h)"},
        {"sense in no layout", ata(0, 2, 0, 8, {0x7F, 0, 0, 0, 0, 0, 0, 0}), 50000, CommandCategory::UnreadableSense,
         "the drive's answer could not be read (sense data in no known layout)"},
    };
    for (const Case& c : cases) {
        record_ata_outcome(c.outcome, c.timeout_ms);
        EXPECT_EQ(last_command_outcome().category, c.category) << c.what;
        EXPECT_EQ(command_outcome_reason(last_command_outcome()), c.reason) << c.what;
    }
}

// A positive result is an NVMe status from the drive. -1 means the kernel failed the call, and
// errno picks the category: EACCES is a refusal and EINTR a time-out. Status 0x0281 has no name,
// so its reason gives the number alone.
TEST(CommandOutcome, ReasonOfEachNvmeOutcome) {
    struct Case {
        int result, error_number;
        CommandCategory category;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {0, 0, CommandCategory::Ok, ""},
        {0x4001, 0, CommandCategory::DriveError,
         "the drive rejected the command (NVMe status 0x4001: Invalid Command Opcode)"},
        {0x4002, 0, CommandCategory::DriveError,
         "the drive rejected the command (NVMe status 0x4002: Invalid Field in Command)"},
        {0x0281, 0, CommandCategory::DriveError, "the drive rejected the command (NVMe status 0x0281)"},
        {-1, EACCES, CommandCategory::RefusedByKernel, "the kernel refused it (Permission denied)"},
        {-1, EINTR, CommandCategory::TimedOut, "no answer within the driver's time-out"},
    };
    for (const Case& c : cases) {
        record_nvme_outcome(c.result, c.error_number);
        EXPECT_EQ(last_command_outcome().category, c.category) << c.result;
        EXPECT_EQ(command_outcome_reason(last_command_outcome()), c.reason) << c.result;
    }
}

// The transports record every submission, so the reason is there after the bool or status came
// back, and errno is left as the kernel set it.
TEST(CommandOutcome, TransportsRecordWhatTheSimulatedKernelAnswered) {
    // Each case sets one fault key to "identify", which makes the drive misbehave on the identify
    // command. The test checks that the transport recorded that outcome before returning.
    struct Case {
        const char* path;
        const char* key;
        CommandCategory category;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/dev/sda", "none", CommandCategory::Ok, ""},
        {"/dev/sda", "fail", CommandCategory::DriveError, "the drive aborted the command (ABORTED COMMAND)"},
        {"/dev/sda", "refuse", CommandCategory::RefusedByKernel, "the kernel refused it (Input/output error)"},
        {"/dev/sda", "timeout", CommandCategory::TimedOut, "no answer within 50 s"},
        {"/dev/nvme0", "none", CommandCategory::Ok, ""},
        {"/dev/nvme0", "fail", CommandCategory::DriveError,
         "the drive rejected the command (NVMe status 0x4002: Invalid Field in Command)"},
        {"/dev/nvme0", "refuse", CommandCategory::RefusedByKernel, "the kernel refused it (Input/output error)"},
        {"/dev/nvme0", "timeout", CommandCategory::TimedOut, "no answer within the driver's time-out"},
    };
    for (const Case& c : cases) {
        // A reset per case stops the previous case's fault key from carrying into this one.
        sim::machine().reset();
        sim::Drive* drive = sim::machine().find(c.path);
        ASSERT_NE(drive, nullptr);
        if (std::string(c.key) != "none") drive->set(c.key, "identify");
        int fd = sys_open(c.path, O_RDWR);
        ASSERT_GE(fd, 0);
        // Clearing first means a stale outcome from an earlier case cannot satisfy the checks.
        clear_last_command_outcome();
        unsigned char data[4096] = {};
        // errno is zeroed so that the value captured afterwards comes only from this submission.
        errno = 0;
        if (std::string(c.path) == "/dev/sda")
            Identify(fd, data);
        else
            nvme_identify(fd, 1, 1, data);
        // errno is captured before any EXPECT runs, because their stream output may change it.
        int after = errno;
        EXPECT_EQ(last_command_outcome().category, c.category) << c.path << " " << c.key;
        // The nvme flag records which transport made the record, checked for every case and not
        // just failures.
        EXPECT_EQ(last_command_outcome().nvme, std::string(c.path) == "/dev/nvme0");
        EXPECT_EQ(command_outcome_reason(last_command_outcome()), c.reason) << c.path << " " << c.key;
        // Only a refusal sets errno on purpose; the transport must leave the kernel's EIO in place
        // for the caller.
        if (c.category == CommandCategory::RefusedByKernel) {
            EXPECT_EQ(after, EIO) << "errno kept for the caller";
        }
        sys_close(fd);
    }
}

// A flow's clean-up after a failure succeeds; the failure is still what explains the flow.
TEST(CommandOutcome, TheLastFailureOutlivesTheCommandsAfterIt) {
    clear_last_command_outcome();
    EXPECT_EQ(last_command_failure().category, CommandCategory::None);
    // A failing record for command F4h, then a successful F6h. The last outcome becomes Ok, but
    // the last failure is still the F4h one, named SECURITY ERASE UNIT.
    record_ata_outcome(ata(0, 2, 0, 8, {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x41, 0, 0, 0, 0, 0, 0, 0, 0}), 50000,
                       0xF4, 0);
    record_ata_outcome(ata(0, 0, 0, 0, {}), 50000, 0xF6, 0);
    EXPECT_EQ(last_command_outcome().category, CommandCategory::Ok);
    EXPECT_EQ(command_failure_text(last_command_failure()),
              "SECURITY ERASE UNIT: the drive aborted the command (ABORTED COMMAND)");
    // Clearing removes the kept failure as well as the last outcome.
    clear_last_command_outcome();
    EXPECT_EQ(last_command_failure().category, CommandCategory::None);
}

// The name comes from the transport flag, the command and the feature. SMART is named by its
// feature, or as "SMART (feature 42h)" when the feature is unknown. B4h with feature 11h is named
// SANITIZE DEVICE. Unknown ATA and NVMe codes fall back to "vendor command" or "admin command"
// with the hex code and h.
TEST(CommandOutcome, CommandNames) {
    struct Case {
        bool nvme;
        unsigned char command, feature;
        std::string name;
    };
    const std::vector<Case> cases = {
        {false, 0xB0, 0xD0, "SMART READ DATA"},
        {false, 0xB0, 0xDA, "SMART RETURN STATUS"},
        {false, 0xB0, 0x42, "SMART (feature 42h)"},
        {false, 0xF1, 0, "SECURITY SET PASSWORD"},
        {false, 0xB4, 0x11, "SANITIZE DEVICE"},
        {false, 0x8D, 0x02, "vendor command 8Dh"},
        {true, 0x80, 0, "Format NVM"},
        {true, 0x02, 0, "Get Log Page"},
        {true, 0xEE, 0, "admin command EEh"},
    };
    for (const Case& c : cases) {
        // Only the three fields that naming reads are set; the rest keep their defaults.
        CommandOutcome o;
        o.nvme = c.nvme;
        o.command = c.command;
        o.feature = c.feature;
        EXPECT_EQ(command_name(o), c.name);
    }
}

// What went out is named from the block the kernel received: the 12-byte and the 16-byte form.
TEST(CommandOutcome, TheTransportNamesTheCommandItSent) {
    sim::machine().reset();
    // The fault makes IDENTIFY abort, so that the failure text must name IDENTIFY DEVICE from the
    // block the kernel received.
    sim::machine().find("/dev/sda")->set("fail", "identify");
    int fd = sys_open("/dev/sda", O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char data[512] = {};
    clear_last_command_outcome();
    Identify(fd, data);
    EXPECT_EQ(command_failure_text(last_command_failure()),
              "IDENTIFY DEVICE: the drive aborted the command (ABORTED COMMAND)");
    sys_close(fd);
    // A second reset clears the ATA fault before the NVMe half of the test.
    sim::machine().reset();
    fd = sys_open("/dev/nvme0", O_RDWR);
    // An all-zero admin command with opcode C5h, which the drive rejects as an invalid opcode and
    // which has no name, so it is shown as "admin command C5h".
    nvme_passthru_cmd unknown;
    std::memset(&unknown, 0, sizeof unknown);
    unknown.opcode = 0xC5;
    nvme_submit_admin_passthru(fd, &unknown);
    EXPECT_EQ(command_failure_text(last_command_failure()),
              "admin command C5h: the drive rejected the command (NVMe status 0x4001: Invalid Command Opcode)");
    sys_close(fd);
}

}  // namespace
