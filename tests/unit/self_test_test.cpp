// SPDX-License-Identifier: Apache-2.0
// Self-tests: the decoders of the drive's own bytes, and starting, following, stopping and
// reading them on simulated drives of both kinds through the real transports.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include <morrowkeep/device/nvme_passthru.h>
#include <morrowkeep/health/self_test.h>
#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// One SMART self-test descriptor in slot `slot` (0..20).
void put_ata_descriptor(unsigned char* log, unsigned slot, unsigned char sub, unsigned char status, unsigned hours,
                        uint32_t lba) {
    // Descriptors start at byte 2 and are 24 bytes each, so slot 20 ends at byte 505. Byte 0 holds
    // the subcommand and byte 1 the execution status. Bytes 2-3 hold the power-on hours and bytes
    // 5-8 the LBA, both low byte first. Byte 4 is left alone.
    unsigned char* p = log + 2 + slot * 24;
    p[0] = sub;
    p[1] = status;
    p[2] = static_cast<unsigned char>(hours);
    p[3] = static_cast<unsigned char>(hours >> 8);
    for (int i = 0; i < 4; ++i) p[5 + i] = static_cast<unsigned char>(lba >> (8 * i));
}

}  // namespace

// Each execution status: its outcome, text, and whether the failing LBA counts.
TEST(SelfTestDecode, AtaLogStatusesAndOrder) {
    struct Case {
        unsigned char sub, status;
        uint32_t lba;
        const char* type;
        SelfTestOutcome outcome;
        const char* result;
        bool has_lba;
    };
    // The high nibble of the status gives the result: 0 passed, 1 aborted by the host, 2
    // interrupted by a reset, 4, 5 and 7 failures, 9 unknown and F in progress. Subcommand 82h
    // reads as extended like 02h, 00h as offline and 40h as vendor. Of the failures, 4 carries no
    // LBA while 5 and 7 do, and LBA 0 counts as a block.
    const Case cases[] = {
        {0x01, 0x00, 0xFFFFFFFF, "short", SelfTestOutcome::Passed, "completed without error", false},
        {0x02, 0x10, 0, "extended", SelfTestOutcome::Aborted, "aborted by the host", false},
        {0x82, 0x20, 0, "extended", SelfTestOutcome::Aborted, "interrupted by a reset", false},
        {0x03, 0x73, 0x0ABCDEF0, "conveyance", SelfTestOutcome::Failed, "the read element failed", true},
        {0x01, 0x50, 0, "short", SelfTestOutcome::Failed, "the electrical element failed", true},  // LBA 0 is a block
        {0x01, 0x40, 0xFFFFFFFF, "short", SelfTestOutcome::Failed, "completed, an unknown element failed", false},
        {0x01, 0x90, 7, "short", SelfTestOutcome::Unknown, "result code 9", false},
        {0x01, 0xF3, 7, "short", SelfTestOutcome::InProgress, "in progress", false},
        {0x00, 0x00, 0, "offline", SelfTestOutcome::Passed, "completed without error", false},
        {0x40, 0x00, 0, "vendor", SelfTestOutcome::Passed, "completed without error", false},
    };
    for (const Case& c : cases) {
        unsigned char log[512] = {};
        log[0] = 1;
        put_ata_descriptor(log, 0, c.sub, c.status, 0x1234, c.lba);
        // Byte 508 names the newest descriptor counting slots from 1, so 1 means slot 0. The other
        // twenty slots are all zero and are left out, which is why exactly one entry comes back.
        log[508] = 1;
        std::vector<SelfTestEntry> e = decode_ata_self_test_log(log);
        ASSERT_EQ(e.size(), 1u) << int(c.status);
        EXPECT_EQ(e[0].type, c.type) << int(c.sub);
        EXPECT_EQ(e[0].outcome, c.outcome) << int(c.status);
        EXPECT_EQ(e[0].result, c.result) << int(c.status);
        EXPECT_EQ(e[0].power_on_hours, 0x1234u);
        EXPECT_EQ(e[0].has_lba, c.has_lba) << int(c.status);
        if (c.has_lba) {
            EXPECT_EQ(e[0].lba, c.lba);
        }
    }
    // The descriptors are a ring: byte 508 names the newest, which may have wrapped past the last.
    unsigned char log[512] = {};
    for (unsigned slot = 0; slot < 21; ++slot) put_ata_descriptor(log, slot, 0x01, 0x00, 100 + slot, 0);
    log[508] = 3;  // slot 2 is the newest, then 1, 0, 20, 19...
    std::vector<SelfTestEntry> ring = decode_ata_self_test_log(log);
    // Entries come newest first: slot 2 (102 hours), then 1 and 0 (100), then 20 (120) down to 3
    // (103) last.
    ASSERT_EQ(ring.size(), 21u);
    EXPECT_EQ(ring[0].power_on_hours, 102u);
    EXPECT_EQ(ring[2].power_on_hours, 100u);
    EXPECT_EQ(ring[3].power_on_hours, 120u);
    EXPECT_EQ(ring[20].power_on_hours, 103u);
    // Valid indexes run from 1 to 21; 0, 22 and 255 yield no entries at all.
    for (unsigned char index : {0, 22, 255}) {
        log[508] = index;
        EXPECT_TRUE(decode_ata_self_test_log(log).empty()) << int(index);
    }
}

TEST(SelfTestDecode, AtaOfferAndProgress) {
    struct Case {
        const char* what;
        unsigned char capability, status, short_min, ext_min;
        uint16_t ext_word;
        bool self_tests, conveyance, in_progress;
        unsigned percent, extended;
    };
    // In byte 367, bit 0 (EXECUTE OFF-LINE IMMEDIATE) and bit 4 together offer self-tests, and bit
    // 5 adds conveyance, as 31h, 11h, 30h and 01h show. In byte 363, a high nibble of F means in
    // progress and the low nibble is the tenths still to run, so F9h is 100 - 90 = 10% done and
    // F1h is 90%.
    const Case cases[] = {
        {"self-tests and conveyance, idle", 0x31, 0x00, 2, 54, 0, true, true, false, 0, 54},
        {"self-tests without conveyance, 90% left", 0x11, 0xF9, 1, 30, 0, true, false, true, 10, 30},
        {"one tenth left", 0x11, 0xF1, 1, 30, 0, true, false, true, 90, 30},
        {"the extended time in the word at 375", 0x11, 0x00, 1, 0xFF, 0x0203, true, false, false, 0, 0x0203},
        {"self-test bit without EXECUTE OFF-LINE IMMEDIATE", 0x30, 0x00, 1, 2, 0, false, false, false, 0, 2},
        {"no self-test bit", 0x01, 0x00, 0, 0, 0, false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        unsigned char data[512] = {};
        data[363] = c.status;
        data[367] = c.capability;
        data[372] = c.short_min;
        data[373] = c.ext_min;
        // An extended time of FFh in byte 373 sends the decoder to the 16-bit word at 375, low
        // byte first, so 0x0203 is 515 minutes. Byte 373 is still reported when self-tests are not
        // offered.
        data[375] = static_cast<unsigned char>(c.ext_word);
        data[376] = static_cast<unsigned char>(c.ext_word >> 8);
        SelfTestOffer o = decode_ata_self_test_offer(data);
        EXPECT_EQ(o.self_tests, c.self_tests) << c.what;
        EXPECT_EQ(o.conveyance, c.conveyance) << c.what;
        EXPECT_EQ(o.offers(SelfTestKind::Conveyance), c.conveyance) << c.what;
        EXPECT_EQ(o.minutes(SelfTestKind::Short), c.short_min) << c.what;
        EXPECT_EQ(o.minutes(SelfTestKind::Extended), c.extended) << c.what;
        SelfTestProgress p = decode_ata_self_test_progress(data);
        EXPECT_EQ(p.in_progress, c.in_progress) << c.what;
        EXPECT_EQ(p.percent_done, c.percent) << c.what;
    }
}

TEST(SelfTestDecode, NvmeLog) {
    unsigned char log[kNvmeSelfTestLogBytes] = {};
    log[0] = 0x2;  // an extended test under way
    log[1] = 37;
    for (unsigned i = 0; i < 20; ++i) log[4 + i * 28] = 0x0F;  // not used
    struct Row {
        unsigned char first, segment, valid;
        uint32_t nsid;
        uint64_t lba, hours;
    };
    const Row rows[] = {
        {0x27, 3, 0x03, 1, 0x123456789Aull, 5000},  // extended, a segment failed, NSID and LBA given
        {0x11, 0, 0x00, 0, 0, 4990},                // short, aborted by a Device Self-test command
        {0x10, 0, 0x00, 0, 0, 4980},                // short, passed
        {0x26, 0, 0x02, 9, 77, 4970},               // failed segment unknown; NSID not valid
    };
    // Each entry is 28 bytes from byte 4. Byte 0 holds the type in its high nibble and the result
    // in its low one, byte 1 the segment and byte 2 the valid bits. Power-on hours start at byte
    // 4, the NSID at 12 and the LBA at 16, all low byte first.
    for (unsigned i = 0; i < 4; ++i) {
        unsigned char* p = log + 4 + (i == 3 ? 5 : i) * 28;  // an unused entry in between is skipped
        p[0] = rows[i].first;
        p[1] = rows[i].segment;
        p[2] = rows[i].valid;
        for (int b = 0; b < 8; ++b) p[4 + b] = static_cast<unsigned char>(rows[i].hours >> (8 * b));
        for (int b = 0; b < 4; ++b) p[12 + b] = static_cast<unsigned char>(rows[i].nsid >> (8 * b));
        for (int b = 0; b < 8; ++b) p[16 + b] = static_cast<unsigned char>(rows[i].lba >> (8 * b));
    }
    SelfTestProgress p = decode_nvme_self_test_progress(log);
    EXPECT_TRUE(p.in_progress);
    EXPECT_EQ(p.percent_done, 37u);
    std::vector<SelfTestEntry> e = decode_nvme_self_test_log(log);
    // Slots 3 and 4 stay unused, so four entries come back and the fourth is read from slot 5.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].type, "extended");
    EXPECT_EQ(e[0].outcome, SelfTestOutcome::Failed);
    // Row 0's valid bits 03h give both the NSID and the LBA, and its result of 7 brings the
    // segment with it. Row 3's 02h gives the LBA alone, and its result of 6 brings no segment.
    EXPECT_TRUE(e[0].has_segment && e[0].has_nsid && e[0].has_lba);
    EXPECT_EQ(e[0].segment, 3u);
    EXPECT_EQ(e[0].lba, 0x123456789Aull);
    EXPECT_EQ(e[0].power_on_hours, 5000u);
    EXPECT_EQ(e[1].outcome, SelfTestOutcome::Aborted);
    EXPECT_EQ(e[1].result, "aborted by a Device Self-test command");
    EXPECT_EQ(e[2].outcome, SelfTestOutcome::Passed);
    EXPECT_FALSE(e[2].has_lba || e[2].has_nsid || e[2].has_segment);
    EXPECT_EQ(e[3].outcome, SelfTestOutcome::Failed);
    EXPECT_FALSE(e[3].has_nsid);
    EXPECT_FALSE(e[3].has_segment);
    EXPECT_TRUE(e[3].has_lba);
    // A zero in byte 0 means no test is running.
    log[0] = 0;
    EXPECT_FALSE(decode_nvme_self_test_progress(log).in_progress);

    unsigned char id[4096] = {};
    EXPECT_FALSE(decode_nvme_self_test_offer(id).self_tests);
    // Bit 4 of byte 256 offers Device Self-test. Bytes 316-317, low byte first, make 0x012C, 300
    // minutes for the extended test, and NVMe offers no conveyance.
    id[256] = 0x10;
    id[316] = 0x2C;
    id[317] = 0x01;
    SelfTestOffer o = decode_nvme_self_test_offer(id);
    EXPECT_TRUE(o.self_tests);
    EXPECT_FALSE(o.offers(SelfTestKind::Conveyance));
    EXPECT_EQ(o.minutes(SelfTestKind::Extended), 300u);
}

namespace {

class SelfTestRun : public ::testing::Test {
protected:
    // reset gives every test a fresh machine with its default drives and clock.
    void SetUp() override { sim::machine().reset(); }
    void TearDown() override {
        if (fd_ >= 0) sys_close(fd_);
    }
    sim::Drive& drive(const std::string& path) { return *sim::machine().find(path); }
    // Closes any previous descriptor first, so the fixture holds at most one and TearDown closes
    // the last.
    int open(const std::string& path) {
        if (fd_ >= 0) sys_close(fd_);
        fd_ = sys_open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd_, 0);
        return fd_;
    }
    // Moves the simulated clock forward; no real time passes.
    void pass(long long seconds) { sim::machine().set_clock(sim::machine().now() + seconds); }
    int fd_ = -1;
};

}  // namespace

// Both kinds: the test runs its virtual time with its progress readable, then passes or fails at
// the block the drive was told to fail at; the exact command goes out.
TEST_F(SelfTestRun, StartFollowAndReadTheResult) {
    struct Case {
        const char* path;
        SelfTestKind kind;
        const char* fail_lba;
        const char* sent;  // the start command as the drive logged it
        SelfTestOutcome outcome;
        bool has_lba;
    };
    // The SATA start block sends features D4h with the test kind in the LBA low byte, 01h for
    // short and 02h for extended. NVMe puts the kind in cdw10 and sends it to NSID FFFFFFFFh.
    const Case cases[] = {
        {"/dev/sda", SelfTestKind::Short, "none", "ata A1 06 00 D4 00 01 4F C2 E0 B0 00 00 dir=0 len=0",
         SelfTestOutcome::Passed, false},
        {"/dev/sda", SelfTestKind::Extended, "4660", "ata A1 06 00 D4 00 02 4F C2 E0 B0 00 00 dir=0 len=0",
         SelfTestOutcome::Failed, true},
        {"/dev/nvme0", SelfTestKind::Short, "none",
         "nvme opcode=14 nsid=4294967295 cdw10=00000001 cdw12=00000000 len=0", SelfTestOutcome::Passed, false},
        {"/dev/nvme0", SelfTestKind::Extended, "4660",
         "nvme opcode=14 nsid=4294967295 cdw10=00000002 cdw12=00000000 len=0", SelfTestOutcome::Failed, true},
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        const bool nvme = std::string(c.path).find("nvme") != std::string::npos;
        const std::string what = std::string(c.path) + " " + self_test_kind_name(c.kind);
        drive(c.path).set("self-test-fail-lba", c.fail_lba);
        drive(c.path).set("extended-test-seconds", "600");
        drive(c.path).set("power-on-hours", "70000");  // past what a SATA log's 16 bits hold
        int fd = open(c.path);
        std::string failure;
        ASSERT_TRUE(start_self_test(fd, nvme, c.kind, &failure)) << what << ": " << failure;
        EXPECT_EQ(drive(c.path).log.back(), c.sent) << what;
        // The short test runs 60 simulated seconds here and the extended one the 600 set above, so
        // half of either is exactly 50%.
        long long total = c.kind == SelfTestKind::Short ? 60 : 600;
        pass(total / 2);
        SelfTestProgress p;
        ASSERT_TRUE(read_self_test_progress(fd, nvme, &p, &failure)) << what << ": " << failure;
        EXPECT_TRUE(p.in_progress) << what;
        EXPECT_EQ(p.percent_done, 50u) << what;
        std::vector<unsigned> seen;
        // The callback gets each progress value read while waiting, and those values must never go
        // down.
        ASSERT_TRUE(wait_for_self_test(
            fd, nvme, 7, [&](unsigned v) { seen.push_back(v); }, &failure))
            << what;
        ASSERT_FALSE(seen.empty()) << what;
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << what;
        SelfTestLog log = read_self_test_log(fd, nvme);
        ASSERT_TRUE(log.read) << what << ": " << log.failure;
        EXPECT_FALSE(log.progress.in_progress) << what;
        // Each case starts from reset, so the log holds only this test.
        ASSERT_EQ(log.entries.size(), 1u) << what;
        const SelfTestEntry* last = log.last();
        ASSERT_NE(last, nullptr) << what;
        EXPECT_EQ(last->type, self_test_kind_name(c.kind)) << what;
        EXPECT_EQ(last->outcome, c.outcome) << what;
        EXPECT_EQ(last->has_lba, c.has_lba) << what;
        if (c.has_lba) {
            EXPECT_EQ(last->lba, 4660u) << what;
        }
        // SATA keeps only 16 bits of hours, so 70000 - 65536 = 4464, while NVMe keeps 70000.
        EXPECT_EQ(last->power_on_hours, nvme ? 70000u : 70000u % 65536u) << what;
    }
}

// What is refused, and where: nothing is sent for a test the library knows the drive cannot run;
// the drive's own refusals and the kernel's come back as failures with their reason.
TEST_F(SelfTestRun, RefusalsAndFaults) {
    struct Case {
        const char* what;
        const char* path;
        std::vector<std::pair<const char*, const char*>> keys;
        SelfTestKind kind;
        std::string failure;  // its beginning
        bool sent;
    };
    // Conveyance on NVMe is turned down before anything is sent. On SATA the drive gets the
    // command and aborts it.
    const Case cases[] = {
        {"conveyance on NVMe", "/dev/nvme0", {}, SelfTestKind::Conveyance, "an NVMe drive has no conveyance", false},
        {"conveyance the SATA drive does not offer",
         "/dev/sda",
         {},
         SelfTestKind::Conveyance,
         "SMART EXECUTE OFF-LINE IMMEDIATE: the drive aborted the command",
         true},
        {"a drive without self-tests",
         "/dev/sda",
         {{"self-test-feature", "0"}},
         SelfTestKind::Short,
         "SMART EXECUTE OFF-LINE IMMEDIATE: the drive aborted",
         true},
        {"a controller without self-tests",
         "/dev/nvme0",
         {{"self-test-feature", "0"}},
         SelfTestKind::Short,
         "Device Self-test: ",
         true},
        {"NVMe: one already running",
         "/dev/nvme0",
         {{"self-test-running", "extended"}},
         SelfTestKind::Short,
         "Device Self-test: ",
         true},
        {"the kernel refuses",
         "/dev/sda",
         {{"refuse", "smart-execute-offline"}},
         SelfTestKind::Short,
         "SMART EXECUTE OFF-LINE IMMEDIATE: the kernel refused it",
         false},
        {"the controller fails it",
         "/dev/nvme0",
         {{"fail", "device-self-test"}},
         SelfTestKind::Extended,
         "Device Self-test: ",
         true},
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        for (const auto& [k, v] : c.keys) drive(c.path).set(k, v);
        drive(c.path).set_num("self-test-started-at", static_cast<long long>(sim::machine().now()));
        const bool nvme = std::string(c.path).find("nvme") != std::string::npos;
        int fd = open(c.path);
        // The log length before the start call shows whether the call reached the drive.
        size_t before = drive(c.path).log.size();
        std::string failure;
        EXPECT_FALSE(start_self_test(fd, nvme, c.kind, &failure)) << c.what;
        EXPECT_EQ(failure.compare(0, c.failure.size(), c.failure), 0) << c.what << ": " << failure;
        EXPECT_EQ(drive(c.path).log.size() > before, c.sent) << c.what;
        // No case starts a test, so the drive's self-tests count stays 0.
        EXPECT_EQ(drive(c.path).get("self-tests"), "0") << c.what;
    }
}

// Stopping: the test under way is logged as aborted; with none under way the drive has nothing to
// stop. A new SATA test replaces the one running, which is logged as aborted by the host.
TEST_F(SelfTestRun, AbortAndReplace) {
    for (const char* path : {"/dev/sda", "/dev/nvme0"}) {
        sim::machine().reset();
        const bool nvme = std::string(path).find("nvme") != std::string::npos;
        int fd = open(path);
        std::string failure;
        ASSERT_TRUE(start_self_test(fd, nvme, SelfTestKind::Extended, &failure)) << path;
        pass(30);
        // Aborting mid-run logs the extended test as aborted and leaves none running.
        ASSERT_TRUE(abort_self_test(fd, nvme, &failure)) << path << failure;
        SelfTestLog log = read_self_test_log(fd, nvme);
        ASSERT_TRUE(log.read) << path;
        EXPECT_FALSE(log.progress.in_progress) << path;
        ASSERT_EQ(log.entries.size(), 1u) << path;
        EXPECT_EQ(log.entries[0].outcome, SelfTestOutcome::Aborted) << path;
        EXPECT_EQ(log.entries[0].type, "extended") << path;
        ASSERT_TRUE(abort_self_test(fd, nvme, &failure)) << path;  // nothing running: nothing logged
        EXPECT_EQ(read_self_test_log(fd, nvme).entries.size(), 1u) << path;
    }
    sim::machine().reset();
    int fd = open("/dev/sda");
    std::string failure;
    ASSERT_TRUE(start_self_test(fd, false, SelfTestKind::Extended, &failure));
    // Starting a short test while the extended one runs replaces it, and after 60 s the short one
    // has finished.
    ASSERT_TRUE(start_self_test(fd, false, SelfTestKind::Short, &failure));
    pass(60);
    SelfTestLog log = read_self_test_log(fd, false);
    // Newest first: the short pass, then the extended test aborted by the host.
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].type, "short");
    EXPECT_EQ(log.entries[0].outcome, SelfTestOutcome::Passed);
    EXPECT_EQ(log.entries[1].type, "extended");
    EXPECT_EQ(log.entries[1].result, "aborted by the host");
}

// A log read that fails says which command and why; a drive that offers no self-test has an empty
// log without a log read.
TEST_F(SelfTestRun, LogReadFailures) {
    struct Case {
        const char* what;
        const char* path;
        std::vector<std::pair<const char*, const char*>> keys;
        bool read, offered;
        std::string failure;
    };
    // When SMART READ DATA is refused, self-tests count as not offered. When only the log read
    // fails, the offer is still known. A drive that offers none reads as done, with an empty log
    // and no failure text. In the self-test-log value the last field is the LBA, with "-" for
    // none.
    const Case cases[] = {
        {"SATA log aborted",
         "/dev/sda",
         {{"fail", "smart-read-log"}},
         false,
         true,
         "SMART READ LOG: the drive aborted"},
        {"SATA data refused", "/dev/sda", {{"refuse", "smart-read-data"}}, false, false, "SMART READ DATA: the kernel"},
        {"NVMe log failed", "/dev/nvme0", {{"fail", "get-log-self-test"}}, false, true, "Get Log Page: "},
        {"NVMe, not offered", "/dev/nvme0", {{"self-test-feature", "0"}}, true, false, ""},
        {"SATA, not offered", "/dev/sda", {{"self-test-feature", "0"}}, true, false, ""},
        {"a log set with three results",
         "/dev/sda",
         {{"self-test-log", "short:passed:10:-,extended:failed:9:77,short:aborted:8:-"}},
         true,
         true,
         ""},
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        for (const auto& [k, v] : c.keys) drive(c.path).set(k, v);
        const bool nvme = std::string(c.path).find("nvme") != std::string::npos;
        SelfTestLog log = read_self_test_log(open(c.path), nvme);
        EXPECT_EQ(log.read, c.read) << c.what << ": " << log.failure;
        EXPECT_EQ(log.offer.self_tests, c.offered) << c.what;
        // Comparing against an empty prefix always matches, so cases with "" check nothing about
        // the text.
        EXPECT_EQ(log.failure.compare(0, c.failure.size(), c.failure), 0) << c.what << ": " << log.failure;
        if (!c.offered) {
            EXPECT_TRUE(log.entries.empty()) << c.what;
        }
    }
    sim::machine().reset();
    drive("/dev/sda").set("self-test-log", "short:passed:10:-,extended:failed:9:77,short:aborted:8:-");
    SelfTestLog log = read_self_test_log(open("/dev/sda"), false);
    // Entries keep the order given: the extended failure at LBA 77 second and the aborted short
    // test third.
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[1].lba, 77u);
    EXPECT_EQ(log.entries[2].outcome, SelfTestOutcome::Aborted);
    // The last command is SMART READ LOG: features D5h, one sector (count 01h) from log address
    // 06h, returning 512 bytes.
    EXPECT_EQ(drive("/dev/sda").log.back(), "ata A1 08 0A D5 01 06 4F C2 E0 B0 00 00 dir=1 len=512");
}
