// The snapshot channel's return values in its ATA and NVMe forms, and what the simulated
// firmware checks in the commands and records it receives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <linux/nvme_ioctl.h>
#include <string>

#include <morrowkeep/device/ata_passthru.h>
#include <morrowkeep/device/nvme_passthru.h>
#include "unit/snapshot_fixture.h"

namespace {

// The date as six bytes: seconds, minutes, hour, day, month and two-digit year.
// AnswersWithSealedRecords shows this order, where 2024-05-03 09:07:06 comes back with 6 and 7 at
// bytes 0 and 1 and 24 at byte 5.
const unsigned char kMay3rd2024[6] = {6, 7, 9, 3, 5, 24};

class SnapshotChannel : public SnapshotOnSimDrive {};

// The ATA forms return 1 only when the drive ends the command cleanly; fail, refuse and timeout
// each give 0. This holds in all three sense layouts, so the result does not hinge on where a
// layout puts the registers.
TEST_F(SnapshotChannel, AtaFormsJudgeTheWholeOutcomeInEverySenseLayout) {
    struct Case {
        std::string fault;
        int expected;
    };
    const Case cases[] = {
        {"", 1},
        {"fail", 0},
        {"refuse", 0},
        {"timeout", 0},
    };
    for (const char* sense : {"fixed-legacy", "fixed", "descriptor"})
        for (const Case& c : cases)
            for (bool send : {true, false}) {
                SCOPED_TRACE(std::string(sense) + " " + c.fault + (send ? " send" : " receive"));
                sim::machine().reset();
                sim::Drive& d = drive("/dev/sda");
                d.set("sense", sense);
                // The fault names the command of the direction under test, snapshot-send or
                // snapshot-receive; an empty fault sets nothing.
                if (!c.fault.empty()) d.set(c.fault, send ? "snapshot-send" : "snapshot-receive");
                int fd = open_drive("/dev/sda");
                unsigned char record[512];
                sealed_record(record, kMay3rd2024);
                // A send carries action 1, and a receive asks for record 2.
                int got = send ? Morrowkeep_sent_SCISI(fd, 1, record) : Morrowkeep_receive_SCISI(fd, 2, record);
                EXPECT_EQ(got, c.expected);
                // A successful receive overwrites the buffer with the firmware's sealed answer,
                // tagged C4h at byte 510.
                if (c.expected && !send) {
                    EXPECT_EQ(record[510], 0xC4);
                }
            }
}

// The NVMe forms pass the submission's result through: 0 on success, -1 when the command is
// refused, 400Ch when the state key says a backup is under way, and 4002h for a failed command or
// an unknown action or record.
TEST_F(SnapshotChannel, NvmeFormsReturnTheSubmissionsResult) {
    struct Case {
        std::string key, value;
        bool send;
        int sub;
        int expected;
    };
    const Case cases[] = {
        {"", "", true, 1, 0},
        {"", "", false, 1, 0},
        {"", "", false, 2, 0},
        {"fail", "snapshot-send", true, 2, 0x4002},
        {"fail", "snapshot-receive", false, 2, 0x4002},
        {"refuse", "snapshot-send", true, 3, -1},
        {"refuse", "snapshot-receive", false, 1, -1},
        {"state", "1", true, 1, 0x400C},  // the firmware refuses a backup while one is under way
        {"", "", true, 4, 0x4002},        // no such action
        {"", "", false, 3, 0x4002},       // no such record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value + (c.send ? " send " : " receive ") + std::to_string(c.sub));
        sim::machine().reset();
        if (!c.key.empty()) drive("/dev/nvme0").set(c.key, c.value);
        int fd = open_drive("/dev/nvme0");
        unsigned char record[512];
        sealed_record(record, kMay3rd2024);
        int got = c.send ? Morrowkeep_sent_SCISI_nvme(fd, c.sub, record)
                         : Morrowkeep_receive_SCISI_nvme(fd, c.sub, record);
        EXPECT_EQ(got, c.expected);
    }
}

// The wrappers reverse the ATA convention, giving 0 on success and 1 on failure, and print a line
// each only on /dev/nvme0. The fail key takes a comma list, so both snapshot commands fail
// together.
TEST_F(SnapshotChannel, WrappersFoldToZeroOrOneAndSpeakOnlyOnNvme) {
    struct Case {
        const char* path;
        const char* fail;
        int expected;
        std::string printed;
    };
    const Case cases[] = {
        {"/dev/sda", "none", 0, ""},
        {"/dev/sda", "snapshot-send,snapshot-receive", 1, ""},
        {"/dev/nvme0", "none", 0,
         "READ_DEVICE_GetBackupTime OK\nREAD_DEVICE_GetBackupTime OK\nWRITE_DEVICE_SetBackupTime OK\n"},
        {"/dev/nvme0", "snapshot-send,snapshot-receive", 1,
         "READ_DEVICE_GetBackupTime Failed\nREAD_DEVICE_GetBackupTime Failed\nWRITE_DEVICE_SetBackupTime Failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " fail=" + c.fail);
        sim::machine().reset();
        drive(c.path).set("fail", c.fail);
        int fd = open_drive(c.path);
        unsigned char record[512];
        sealed_record(record, kMay3rd2024);
        testing::internal::CaptureStdout();
        EXPECT_EQ(GetBackupTime(fd, record), c.expected);
        EXPECT_EQ(GetBackupStatus(fd, record), c.expected);
        // The receives above overwrote the record, so it is sealed again before the send.
        sealed_record(record, kMay3rd2024);
        EXPECT_EQ(SetBackupTime(fd, 1, record), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

class SnapshotFirmware : public SnapshotOnSimDrive {
protected:
    // Sends a record through both forms on a fresh machine; true when both drives took it.
    bool both_accept(int action, const unsigned char* record) {
        bool all = true;
        for (const char* path : {"/dev/sda", "/dev/nvme0"}) {
            int fd = open_drive(path);
            unsigned char copy[512];
            // Each drive gets its own copy, so whatever the first send does to its buffer, the
            // second starts from the same bytes.
            std::memcpy(copy, record, sizeof copy);
            // The NVMe form counts success as 0 and the ATA form as 1; bnvme_dev picks which one
            // runs.
            bool ok = bnvme_dev ? Morrowkeep_sent_SCISI_nvme(fd, action, copy) == 0
                                : Morrowkeep_sent_SCISI(fd, action, copy) == 1;
            // A refused record leaves last-action at none and error at 0, so the firmware records
            // neither the action nor a reason.
            EXPECT_EQ(drive(path).get("last-action"), ok ? std::to_string(action) : "none") << path;
            EXPECT_EQ(drive(path).get("error"), "0") << path;  // a malformed record leaves no reason
            all = all && ok;
        }
        return all;
    }
};

// Each spoiled record is resealed by hand. Raising the month at byte 4 from 5 to 13 adds 8 to the
// sum, so byte 511 drops by 8; the hour at byte 2 going from 9 to 24 adds 15; tag C5h, one above
// C4h, drops byte 511 by 1. With the checksum intact, only the changed field is left to refuse.
// Month 13 passes in an erase (action 3), so the date is checked for a backup only; only actions 1
// to 3 are taken.
TEST_F(SnapshotFirmware, RefusesMalformedRecords) {
    struct Case {
        const char* what;
        int action;
        void (*spoil)(unsigned char* r);
        bool accepted;
    };
    const Case cases[] = {
        {"as built", 1, [](unsigned char*) {}, true},
        {"wrong tag", 2, [](unsigned char* r) { r[510] = 0xC5, r[511] = static_cast<unsigned char>(r[511] - 1); },
         false},
        {"wrong checksum", 3, [](unsigned char* r) { ++r[511]; }, false},
        {"zero record", 3, [](unsigned char* r) { std::memset(r, 0, 512); }, false},
        {"month 13 in a backup", 1,
         [](unsigned char* r) { r[4] = 13, r[511] = static_cast<unsigned char>(r[511] - 8); }, false},
        {"hour 24 in a backup", 1,
         [](unsigned char* r) { r[2] = 24, r[511] = static_cast<unsigned char>(r[511] - 15); }, false},
        {"month 13 in an erase", 3,
         [](unsigned char* r) { r[4] = 13, r[511] = static_cast<unsigned char>(r[511] - 8); }, true},
        {"action 0", 0, [](unsigned char*) {}, false},
        {"action 4", 4, [](unsigned char*) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::machine().reset();
        drive("/dev/sda").set("last-backup", "2024-01-01 00:00:00");
        drive("/dev/nvme0").set("last-backup", "2024-01-01 00:00:00");
        unsigned char record[512];
        sealed_record(record, kMay3rd2024);
        c.spoil(record);
        EXPECT_EQ(both_accept(c.action, record), c.accepted);
    }
}

// A 12-byte block is taken only with exactly 512 bytes, data going to the drive, and 8Ch in LBA
// low at byte 5. So every receive case here, which carries 8Dh, is refused as well.
TEST_F(SnapshotFirmware, AtaCommandsMustCarryTheRecordTheirWay) {
    struct Case {
        const char* what;
        unsigned char block[12];
        int length;
        int direction;
    };
    const Case cases[] = {
        {"send as the channel builds it", {0xA1, 0x0A, 0x06, 1, 0, 0x8C, 0, 0, 0, 0x8C, 0, 0}, 512, kDirToDevice},
        {"send of half a record", {0xA1, 0x0A, 0x06, 1, 0, 0x8C, 0, 0, 0, 0x8C, 0, 0}, 256, kDirToDevice},
        {"send reading from the drive", {0xA1, 0x0A, 0x06, 1, 0, 0x8C, 0, 0, 0, 0x8C, 0, 0}, 512, kDirFromDevice},
        {"send without its code in LBA low", {0xA1, 0x0A, 0x06, 1, 0, 0x00, 0, 0, 0, 0x8C, 0, 0}, 512, kDirToDevice},
        {"receive writing to the drive", {0xA1, 0x08, 0x0A, 2, 0, 0x8D, 0, 0, 0, 0x8D, 0, 0}, 512, kDirToDevice},
        {"receive of two records", {0xA1, 0x08, 0x0A, 2, 0, 0x8D, 0, 0, 0, 0x8D, 0, 0}, 1024, kDirFromDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::machine().reset();
        int fd = open_drive("/dev/sda");
        unsigned char block[12], data[1024];
        std::memcpy(block, c.block, sizeof block);
        sealed_record(data, kMay3rd2024);
        bool good = c.length == 512 && c.direction == kDirToDevice && c.block[5] == 0x8C;
        EXPECT_EQ(ata_command12(fd, block, data, c.length, c.direction), good);
    }
}

// The top byte of cdw12 must repeat the opcode (EDh for send, EEh for receive), with the action or
// record in its low bits, and data_len must be exactly 512. Every other case here ends with 4002h.
TEST_F(SnapshotFirmware, NvmeCommandsMustCarryTheRecordAndTheirOpcodeInCdw12) {
    struct Case {
        const char* what;
        uint8_t opcode;
        uint32_t cdw12;
        uint32_t len;
        int expected;
    };
    const Case cases[] = {
        {"send as the channel builds it", 0xED, 0xED000001, 512, 0},
        {"receive as the channel builds it", 0xEE, 0xEE000002, 512, 0},
        {"send with the receive's cdw12", 0xED, 0xEE000001, 512, 0x4002},
        {"receive without the opcode in cdw12", 0xEE, 0x00000002, 512, 0x4002},
        {"send of a page", 0xED, 0xED000001, 4096, 0x4002},
        {"receive of half a record", 0xEE, 0xEE000001, 256, 0x4002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::machine().reset();
        int fd = open_drive("/dev/nvme0");
        unsigned char data[4096] = {};
        sealed_record(data, kMay3rd2024);
        nvme_passthru_cmd cmd;
        std::memset(&cmd, 0, sizeof cmd);
        cmd.opcode = c.opcode;
        cmd.addr = reinterpret_cast<uintptr_t>(data);
        cmd.data_len = c.len;
        cmd.cdw12 = c.cdw12;
        EXPECT_EQ(nvme_submit_admin_passthru(fd, &cmd), c.expected);
    }
}

// The buffer is filled with AAh first, so a zero at byte 100 shows the firmware wrote the whole
// record. In a record-2 answer, state lands in byte 0 and error in byte 1; record 1 carries the
// last backup's date, all zeros for never. The checksum is checked only with the usual C4h tag,
// because the tag key changes byte 510.
TEST_F(SnapshotFirmware, AnswersWithSealedRecords) {
    struct Case {
        const char* path;
        int sub;
        const char* key;
        const char* value;
        unsigned char b0, b1, b5, tag;
    };
    const Case cases[] = {
        {"/dev/sda", 2, "state", "0", 0, 0, 0, 0xC4},  // a fresh drive
        {"/dev/sda", 2, "error", "0x07", 0, 7, 0, 0xC4},
        {"/dev/nvme0", 2, "state", "3", 3, 0, 0, 0xC4},
        {"/dev/nvme0", 2, "tag", "16", 0, 0, 0, 0x10},
        {"/dev/sda", 1, "last-backup", "never", 0, 0, 0, 0xC4},
        {"/dev/nvme0", 1, "last-backup", "2024-05-03 09:07:06", 6, 7, 24, 0xC4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.key + "=" + c.value);
        sim::machine().reset();
        drive(c.path).set(c.key, c.value);
        int fd = open_drive(c.path);
        unsigned char r[512];
        std::memset(r, 0xAA, sizeof r);
        bool ok = bnvme_dev ? Morrowkeep_receive_SCISI_nvme(fd, c.sub, r) == 0
                            : Morrowkeep_receive_SCISI(fd, c.sub, r) == 1;
        ASSERT_TRUE(ok);
        EXPECT_EQ(r[0], c.b0);
        EXPECT_EQ(r[1], c.b1);
        EXPECT_EQ(r[5], c.b5);
        EXPECT_EQ(r[510], c.tag);
        unsigned char sum = 0;
        // Bytes 0 to 510 are summed modulo 256; in a sealed record, byte 511 brings the total to
        // zero.
        for (int i = 0; i < 511; ++i) sum = static_cast<unsigned char>(sum + r[i]);
        if (c.tag == 0xC4) {
            EXPECT_EQ(static_cast<unsigned char>(sum + r[511]), 0);
        }
        EXPECT_EQ(r[100], 0);
    }
}

}  // namespace
