// SPDX-License-Identifier: Apache-2.0
// Error logs: the SMART summary error log and the NVMe Error Information log decoded, and read
// from simulated drives of both kinds through the real transports.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include <morrowkeep/health/error_log.h>
#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Error data structure `slot` (0..4): the failing command in the fifth command data structure,
// the registers it ended with after the five.
void put_ata_error(unsigned char* log, unsigned slot, unsigned char command, unsigned char error, unsigned char status,
                   uint32_t lba, unsigned hours) {
    // Each error data structure is 90 bytes after a two-byte header. Its five 12-byte command data
    // structures fill the first 60 bytes, so the fifth one's command byte is at 48 + 7 and the
    // error registers start at 60.
    unsigned char* p = log + 2 + slot * 90;
    p[48 + 7] = command;
    unsigned char* e = p + 60;
    e[1] = error;
    // e[3] to e[5] carry LBA bits 0 to 23, and the low nibble of e[6] carries bits 24 to 27, so
    // 0x0ABCDEF1 puts 0xA there. Power-on hours go low byte first into e[28] and e[29].
    e[3] = static_cast<unsigned char>(lba);
    e[4] = static_cast<unsigned char>(lba >> 8);
    e[5] = static_cast<unsigned char>(lba >> 16);
    e[6] = static_cast<unsigned char>(0xE0 | ((lba >> 24) & 0x0F));  // the DEVICE bits above 3 are not LBA
    e[7] = status;
    e[28] = static_cast<unsigned char>(hours);
    e[29] = static_cast<unsigned char>(hours >> 8);
}

}  // namespace

TEST(ErrorLogDecode, AtaSummaryLog) {
    struct Case {
        unsigned char command, error, status;
        uint32_t lba;
        const char* name;
        const char* bits;
    };
    const Case cases[] = {
        {0x25, 0x40, 0x51, 0x0ABCDEF1, "READ DMA EXT", "UNC"},
        {0x61, 0x84, 0x51, 12, "WRITE FPDMA QUEUED", "ICRC ABRT"},
        {0xEF, 0x04, 0x51, 0, "command EFh", "ABRT"},
        {0x60, 0x10, 0x41, 0x0FFFFFFF, "READ FPDMA QUEUED", "IDNF"},
    };
    for (const Case& c : cases) {
        unsigned char log[512] = {};
        log[0] = 1;
        log[1] = 1;
        put_ata_error(log, 0, c.command, c.error, c.status, c.lba, 777);
        // Bytes 452 and 453 hold the device error count 0x1234, low byte first.
        log[452] = 0x34;
        log[453] = 0x12;
        uint64_t count = 0;
        std::vector<ErrorLogEntry> e = decode_ata_summary_error_log(log, &count);
        EXPECT_EQ(count, 0x1234u);
        ASSERT_EQ(e.size(), 1u) << c.name;
        // An opcode without a name comes back as its hex value, as in command EFh.
        EXPECT_EQ(e[0].command, c.name);
        EXPECT_EQ(e[0].command_code, c.command);
        EXPECT_EQ(e[0].error, c.error);
        EXPECT_EQ(e[0].status, c.status);
        // status_text spells out the error register's bits, so 0x84 gives ICRC ABRT.
        EXPECT_EQ(e[0].status_text, c.bits) << c.name;
        EXPECT_TRUE(e[0].has_lba);
        EXPECT_EQ(e[0].lba, c.lba) << c.name;
        EXPECT_EQ(e[0].power_on_hours, 777u);
    }
    // A ring of five: byte 1 names the newest; empty structures are left out; 0 or past 5 is none.
    unsigned char log[512] = {};
    for (unsigned slot = 0; slot < 5; ++slot) put_ata_error(log, slot, 0x25, 0x40, 0x51, slot, 100 + slot);
    // Byte 1 is 2, so slot 1 (LBA 1) is the newest. The rest follow backwards round the ring: slot
    // 0, then 4, 3 and 2.
    log[1] = 2;
    uint64_t count = 0;
    std::vector<ErrorLogEntry> ring = decode_ata_summary_error_log(log, &count);
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_EQ(ring[0].lba, 1u);
    EXPECT_EQ(ring[1].lba, 0u);
    EXPECT_EQ(ring[2].lba, 4u);
    EXPECT_EQ(ring[4].lba, 2u);
    for (unsigned char index : {0, 6}) {
        log[1] = index;
        EXPECT_TRUE(decode_ata_summary_error_log(log, &count).empty()) << int(index);
    }
}

TEST(ErrorLogDecode, NvmeEntriesNewestFirst) {
    // Four 64-byte entries. Slot 1 stays all zero, so its error count is 0, like slot 3's.
    unsigned char log[4 * 64] = {};
    struct Row {
        unsigned slot;
        uint64_t count;
        unsigned sqid, cid, status;
        uint64_t lba;
        uint32_t nsid;
    };
    const Row rows[] = {
        {0, 5, 1, 12, 0x281, 4660, 1},       // unrecovered read error, SCT 2h SC 81h
        {2, 9, 0, 3, 0x002, 0, 0xFFFFFFFF},  // an admin command: no LBA, no namespace
        {3, 0, 1, 1, 0x281, 1, 1},           // error count 0: not used
    };
    for (const Row& r : rows) {
        unsigned char* p = log + r.slot * 64;
        for (int b = 0; b < 8; ++b) p[b] = static_cast<unsigned char>(r.count >> (8 * b));
        p[8] = static_cast<unsigned char>(r.sqid);
        p[10] = static_cast<unsigned char>(r.cid);
        // The status sits above bit 0, the phase tag, so 0x281 becomes 0x503 in bytes 12 and 13.
        unsigned sf = r.status << 1 | 1;  // phase tag set
        p[12] = static_cast<unsigned char>(sf);
        p[13] = static_cast<unsigned char>(sf >> 8);
        for (int b = 0; b < 8; ++b) p[16 + b] = static_cast<unsigned char>(r.lba >> (8 * b));
        for (int b = 0; b < 4; ++b) p[24 + b] = static_cast<unsigned char>(r.nsid >> (8 * b));
    }
    std::vector<ErrorLogEntry> e = decode_nvme_error_log(log, 4);
    // Only the two entries with a nonzero error count come back, and the one counting 9 comes
    // before the one counting 5.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].error_count, 9u);
    EXPECT_EQ(e[0].command, "SQ 0 command 3");
    // SCT is bits 8 to 10 of the status and SC is its low byte: 0x281 gives SCT 2h SC 81h, and
    // 0x002 gives SCT 0h SC 02h.
    EXPECT_EQ(e[0].status_text, "SCT 0h SC 02h");
    // The admin entry, with LBA 0 and namespace FFFFFFFFh, must report both as absent.
    EXPECT_FALSE(e[0].has_lba);
    EXPECT_FALSE(e[0].has_nsid);
    EXPECT_EQ(e[1].error_count, 5u);
    EXPECT_EQ(e[1].status, 0x281u);
    EXPECT_EQ(e[1].status_text, "SCT 2h SC 81h");
    EXPECT_EQ(e[1].lba, 4660u);
    EXPECT_EQ(e[1].nsid, 1u);
    // Asking for one entry reads only slot 0, whose count of 5 marks it as used.
    EXPECT_EQ(decode_nvme_error_log(log, 1).size(), 1u);  // only the entries asked for
}

TEST(ErrorLogRead, BothKindsOfDrive) {
    struct Case {
        const char* what;
        const char* path;
        std::vector<std::pair<const char*, const char*>> keys;
        bool read;
        std::string failure;
        size_t entries;
        const char* first_command;
        uint64_t first_lba;
        uint64_t count;  // SATA: the device error count
    };
    // In the six-error SATA case, the log keeps five entries while the device count is 6, with the
    // first-listed error (LBA 6) coming back first.
    const Case cases[] = {
        {"no errors", "/dev/sda", {}, true, "", 0, nullptr, 0, 0},
        {"SATA, newest first",
         "/dev/sda",
         {{"error-log", "0x25:0x40:0x51:4660:1200,0x61:0x04:0x51:9:1100"}},
         true,
         "",
         2,
         "READ DMA EXT",
         4660,
         2},
        {"SATA, more than the log keeps",
         "/dev/sda",
         {{"error-log",
           "0x25:0x40:0x51:6:6,0x25:0x40:0x51:5:5,0x25:0x40:0x51:4:4,0x25:0x40:0x51:3:3,"
           "0x25:0x40:0x51:2:2,0x25:0x40:0x51:1:1"}},
         true,
         "",
         5,
         "READ DMA EXT",
         6,
         6},
        {"SATA log aborted",
         "/dev/sda",
         {{"fail", "smart-read-error-log"}},
         false,
         "SMART READ LOG: the drive aborted",
         0,
         nullptr,
         0,
         0},
        {"NVMe",
         "/dev/nvme0",
         {{"error-log", "12:0:0x281:4660:0,3:0:0x2:0:0"}},
         true,
         "",
         2,
         "SQ 1 command 12",
         4660,
         0},
        {"NVMe log refused",
         "/dev/nvme0",
         {{"refuse", "get-log-error"}},
         false,
         "Get Log Page: the kernel refused",
         0,
         nullptr,
         0,
         0},
    };
    for (const Case& c : cases) {
        // The machine is reset each round, so keys and logs from the previous case do not carry
        // over to the next drive.
        sim::machine().reset();
        for (const auto& [k, v] : c.keys) sim::machine().find(c.path)->set(k, v);
        int fd = sys_open(c.path, O_RDONLY);
        ASSERT_GE(fd, 0);
        const bool nvme = std::string(c.path).find("nvme") != std::string::npos;
        ErrorLog l = read_error_log(fd, nvme);
        sys_close(fd);
        EXPECT_EQ(l.read, c.read) << c.what << ": " << l.failure;
        // This is a prefix match, so an empty expected failure accepts any text; only the refused
        // reads pin their message.
        EXPECT_EQ(l.failure.compare(0, c.failure.size(), c.failure), 0) << c.what << ": " << l.failure;
        ASSERT_EQ(l.entries.size(), c.entries) << c.what;
        // Only a SATA read that succeeded reports the device error count; NVMe reads and failed
        // reads do not.
        EXPECT_EQ(l.has_error_count, l.read && !nvme) << c.what;
        EXPECT_EQ(l.error_count, c.count) << c.what;
        if (!c.first_command) continue;
        EXPECT_EQ(l.entries[0].command, c.first_command) << c.what;
        EXPECT_EQ(l.entries[0].lba, c.first_lba) << c.what;
    }
    // The exact command blocks: SMART READ LOG 01h, one sector; Get Log Page 01h of ELPE + 1 entries.
    sim::machine().reset();
    int fd = sys_open("/dev/sda", O_RDONLY);
    read_error_log(fd, false);
    sys_close(fd);
    // The SATA read asks for one 512-byte sector.
    EXPECT_EQ(sim::machine().find("/dev/sda")->log.back(), "ata A1 08 0A D5 01 01 4F C2 E0 B0 00 00 dir=1 len=512");
    fd = sys_open("/dev/nvme0", O_RDONLY);
    read_error_log(fd, true);
    sys_close(fd);
    // cdw10 holds log 01h in its low byte and 0x3F in its upper half, one less than the 64 dwords
    // of len 256. That is four 64-byte entries, so the simulated drive reports ELPE 3. The nsid is
    // all ones.
    EXPECT_EQ(sim::machine().find("/dev/nvme0")->log.back(),
              "nvme opcode=02 nsid=4294967295 cdw10=003F0001 cdw12=00000000 len=256");
}
