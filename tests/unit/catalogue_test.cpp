// Every catalogue function sends exactly its command block, length and direction.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/model/machine.h"
#include "sim/model/microcode.h"
#include <morrowkeep/sys/sys.h>
#include "device/ata_return.h"
#include <morrowkeep/vendor/catalogue.h>
#include <morrowkeep/vendor/settings.h>

namespace {

// One row of the block table: a label printed on failure, a call that wraps one catalogue
// function, and the single log line the drive must record for it.
struct Case {
    const char* what;
    // Only the log is compared in the table test, so the bool this returns goes unused there.
    std::function<bool(int fd, unsigned char* buf)> call;
    // Each line is "ata", the command block in hex, then direction and length. In the table, reads
    // log dir=1, writes dir=2, and commands without data log dir=0 len=0. Blocks are either 12
    // bytes or 16 bytes long.
    const char* logged;
};

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting the whole simulated machine gives each test a fresh drive: an empty log, a
        // zeroed "commands" counter and no fault keys left by an earlier test.
        sim::machine().reset();
        fd_ = sys_open("/dev/sda", O_RDWR);
        // If the open fails, ASSERT_GE ends the test here, and TearDown still runs with whatever
        // negative value fd_ holds.
        ASSERT_GE(fd_, 0);
        // These five bytes reappear as 11 22 33 44 55 in both expected SETIMMX_Orvane blocks, so
        // changing the key means changing those two strings too.
        const unsigned char key[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
        std::copy(key, key + 5, gAPKey);
    }
    void TearDown() override { sys_close(fd_); }
    // The drive's log holds one string per command it received; it is returned by reference so
    // that log().clear() empties the drive's own record.
    std::vector<std::string>& log() { return sim::machine().find("/dev/sda")->log; }
    int fd_ = -1;
};

// The log is cleared before each case, so the test checks that each function sends one command and
// only one, with exactly that block, direction and length.
TEST_F(Catalogue, EachFunctionSendsItsBlock) {
    // Some rows pin down arguments that have no visible effect. READ_Log_DATA with a page count of
    // 4 still logs len=512. WriteMicrocode's length argument is taken as given, so 128 blocks go
    // with 65536 bytes. SETIMMX_Orvane's third argument leaves the block unchanged.
    const Case cases[] = {
        {"SMART_READ_DATA", [](int fd, unsigned char* b) { return SMART_READ_DATA(fd, b); },
         "ata A1 08 0A D0 00 00 4F C2 E0 B0 00 00 dir=1 len=512"},
        {"SMART_READ_THRESHOLD_DATA", [](int fd, unsigned char* b) { return SMART_READ_THRESHOLD_DATA(fd, b); },
         "ata A1 08 0A D1 00 00 4F C2 E0 B0 00 00 dir=1 len=512"},
        {"SMART_RETURN_STATUS asks for the registers back (CK_COND)",
         [](int fd, unsigned char*) {
             // SMART_RETURN_STATUS takes a place to put the returned registers, and its logged
             // block is a 16-byte one; the registers themselves are not inspected.
             AtaReturnRegisters r;
             return SMART_RETURN_STATUS(fd, &r);
         },
         "ata 85 06 20 00 DA 00 00 00 00 00 4F 00 C2 E0 B0 00 dir=0 len=0"},
        {"READ_Log_DATA page count 4 still reads one sector",
         [](int fd, unsigned char* b) { return READ_Log_DATA(fd, 0x30, 2, 4, b); },
         "ata A1 08 0A 00 04 30 02 00 00 2F 00 00 dir=1 len=512"},
        {"SMART_EXECUTE_OFFLINE_IMMEDIATE short: the subcommand in LBA low",
         [](int fd, unsigned char*) { return SMART_EXECUTE_OFFLINE_IMMEDIATE(fd, 0x01); },
         "ata A1 06 00 D4 00 01 4F C2 E0 B0 00 00 dir=0 len=0"},
        {"SMART_EXECUTE_OFFLINE_IMMEDIATE abort",
         [](int fd, unsigned char*) { return SMART_EXECUTE_OFFLINE_IMMEDIATE(fd, 0x7F); },
         "ata A1 06 00 D4 00 7F 4F C2 E0 B0 00 00 dir=0 len=0"},
        {"SMART_READ_LOG self-test log, one sector",
         [](int fd, unsigned char* b) { return SMART_READ_LOG(fd, 0x06, 1, b); },
         "ata A1 08 0A D5 01 06 4F C2 E0 B0 00 00 dir=1 len=512"},
        {"WriteMicrocode offset 0x0203", [](int fd, unsigned char* b) { return WriteMicrocode(fd, b, 1, 0x0203, 512); },
         "ata A1 0A 06 03 01 00 03 02 E0 92 00 00 dir=2 len=512"},
        {"WriteMicrocode_Orvane differs in DEVICE only",
         [](int fd, unsigned char* b) { return WriteMicrocode_Orvane(fd, b, 1, 0x0203, 512); },
         "ata A1 0A 06 03 01 00 03 02 A0 92 00 00 dir=2 len=512"},
        {"WriteMicrocode length is its own argument",
         [](int fd, unsigned char* b) { return WriteMicrocode(fd, b, 128, 0x1080, 65536); },
         "ata A1 0A 06 03 80 00 80 10 E0 92 00 00 dir=2 len=65536"},
        {"SETIMMX_Orvane carries the signature", [](int fd, unsigned char* b) { return SETIMMX_Orvane(fd, b, 0, 512); },
         "ata A1 0A 06 00 11 22 33 44 55 E0 00 00 dir=2 len=512"},
        {"SETIMMX_Orvane ignores its third argument",
         [](int fd, unsigned char* b) { return SETIMMX_Orvane(fd, b, 0x7F, 512); },
         "ata A1 0A 06 00 11 22 33 44 55 E0 00 00 dir=2 len=512"},
        {"Preformat_Orvane", [](int fd, unsigned char* b) { return Preformat_Orvane(fd, b, 9, 512); },
         "ata A1 0A 06 42 01 00 00 00 A0 31 00 00 dir=2 len=512"},
        {"READINFO_Orvane uses DEVICE E0", [](int fd, unsigned char* b) { return READINFO_Orvane(fd, b, 9, 512); },
         "ata A1 08 0A 28 01 00 00 00 E0 21 00 00 dir=1 len=512"},
        {"WRITEINFO_Orvane", [](int fd, unsigned char* b) { return WRITEINFO_Orvane(fd, b, 9, 512); },
         "ata A1 0A 06 25 01 00 00 00 A0 31 00 00 dir=2 len=512"},
        {"READSYSINFO_Orvane", [](int fd, unsigned char* b) { return READSYSINFO_Orvane(fd, b, 9, 512); },
         "ata A1 08 0A 13 01 00 00 00 A0 21 00 00 dir=1 len=512"},
        {"Write4ByteReg_ATA width in LBA mid", [](int fd, unsigned char* b) { return Write4ByteReg_ATA(fd, b, 4); },
         "ata A1 0A 06 60 01 00 04 00 A0 31 00 00 dir=2 len=512"},
        {"Read4ByteReg_ATA", [](int fd, unsigned char* b) { return Read4ByteReg_ATA(fd, b, 1); },
         "ata A1 08 0A 61 01 00 01 00 A0 21 00 00 dir=1 len=512"},
        {"ISPJumpMaskPRAM_ATA", [](int fd, unsigned char* b) { return ISPJumpMaskPRAM_ATA(fd, b); },
         "ata A1 0A 06 0F 01 00 00 00 A0 31 00 00 dir=2 len=512"},
        {"ISPProgramPRAM_ATA 128 sectors", [](int fd, unsigned char* b) { return ISPProgramPRAM_ATA(fd, b, 128, 5); },
         "ata A1 0A 06 40 80 00 00 05 A0 31 00 00 dir=2 len=65536"},
        {"ISPVerifyPRAM_ATA", [](int fd, unsigned char* b) { return ISPVerifyPRAM_ATA(fd, b, 2, 0); },
         "ata A1 08 0A 30 02 00 00 00 A0 21 00 00 dir=1 len=1024"},
        {"DirectWriteSRAM_ATA", [](int fd, unsigned char* b) { return DirectWriteSRAM_ATA(fd, b, 1, 0, 0x33); },
         "ata A1 0A 06 24 01 00 00 33 A0 31 00 00 dir=2 len=512"},
        {"EraseAllBlock_ATA", [](int fd, unsigned char*) { return EraseAllBlock_ATA(fd, 5); },
         "ata A1 0A 06 26 01 00 00 05 A0 31 00 00 dir=2 len=512"},
        {"PreFormat_WriteInfo_ATA", [](int fd, unsigned char* b) { return PreFormat_WriteInfo_ATA(fd, b); },
         "ata A1 0A 06 08 01 00 00 02 A0 31 00 00 dir=2 len=512"},
        {"ISPProgramFlash_ATA header", [](int fd, unsigned char* b) { return ISPProgramFlash_ATA(fd, b, 4, 0, 0); },
         "ata A1 0A 06 41 04 00 00 00 A0 31 00 00 dir=2 len=2048"},
        {"ISPProgramFlash_ATA h to LBA high, m to LBA mid",
         [](int fd, unsigned char* b) { return ISPProgramFlash_ATA(fd, b, 128, 1, 3); },
         "ata A1 0A 06 41 80 00 03 01 A0 31 00 00 dir=2 len=65536"},
        {"ISPProgramFlash2_ATA", [](int fd, unsigned char* b) { return ISPProgramFlash2_ATA(fd, b, 44, 0); },
         "ata A1 0A 06 45 2C 00 00 00 A0 31 00 00 dir=2 len=22528"},
        {"ISPVerifyFlash_ATA", [](int fd, unsigned char* b) { return ISPVerifyFlash_ATA(fd, b, 128, 1, 2); },
         "ata A1 08 0A 31 80 00 02 01 A0 21 00 00 dir=1 len=65536"},
        {"ISPVerifyFlash2_ATA", [](int fd, unsigned char* b) { return ISPVerifyFlash2_ATA(fd, b, 1, 0); },
         "ata A1 08 0A 35 01 00 00 00 A0 21 00 00 dir=1 len=512"},
        {"SecuritySetPassword", [](int fd, unsigned char* b) { return SecuritySetPassword(fd, b); },
         "ata A1 0A 37 00 00 00 00 00 E0 F1 00 00 dir=2 len=512"},
        {"SecurityErasePrepare takes no buffer",
         [](int fd, unsigned char*) { return SecurityErasePrepare(fd, nullptr); },
         "ata A1 06 00 00 00 00 00 00 E0 F3 00 00 dir=0 len=0"},
        {"SecurityEraseUnit", [](int fd, unsigned char* b) { return SecurityEraseUnit(fd, b); },
         "ata A1 0A 37 00 00 00 00 00 E0 F4 00 00 dir=2 len=512"},
        {"SecurityUnlock", [](int fd, unsigned char* b) { return SecurityUnlock(fd, b); },
         "ata A1 0A 37 00 00 00 00 00 E0 F2 00 00 dir=2 len=512"},
        {"SecuritySetPassword16 reaches the kernel with byte 2 = 26h",
         [](int fd, unsigned char* b) { return SecuritySetPassword16(fd, b); },
         "ata 85 0A 26 00 00 00 00 00 00 00 00 00 00 40 F1 00 dir=2 len=512"},
        {"SecurityErasePrepare16", [](int fd, unsigned char*) { return SecurityErasePrepare16(fd, nullptr); },
         "ata 85 06 20 00 00 00 00 00 00 00 00 00 00 40 F3 00 dir=0 len=0"},
        {"SecurityEraseUnit16", [](int fd, unsigned char* b) { return SecurityEraseUnit16(fd, b); },
         "ata 85 0A 26 00 00 00 00 00 00 00 00 00 00 40 F4 00 dir=2 len=512"},
        {"CryptoScrambleExt16", [](int fd, unsigned char*) { return CryptoScrambleExt16(fd, nullptr); },
         "ata 85 07 20 00 11 00 00 43 70 00 79 00 72 40 B4 00 dir=0 len=0"},
    };
    // One 64 KiB buffer serves every case, because the largest expected transfer is 65536 bytes
    // (128 sectors of 512). Reads and the jump command may overwrite it between cases, but only
    // the blocks are compared.
    std::vector<unsigned char> buffer(65536, 0x5A);
    for (const Case& c : cases) {
        // Without this clear, the size check would count commands left over from earlier cases.
        log().clear();
        // Success or failure of the call is not checked here; what went out is all that matters.
        c.call(fd_, buffer.data());
        // ASSERT rather than EXPECT, because the next line reads log()[0] and would be out of
        // range on an empty log; the first bad case ends the whole test.
        ASSERT_EQ(log().size(), 1u) << c.what;
        EXPECT_EQ(log()[0], c.logged) << c.what;
    }
}

// ISPJumpMaskPRAM_ATA must zero the caller's 512-byte buffer before it sends it. The 0xEE fill
// shows that every byte was overwritten, not just some.
TEST_F(Catalogue, JumpSendsAZeroedSectorFromTheCallersBuffer) {
    unsigned char buffer[512];
    std::fill(buffer, buffer + 512, 0xEE);
    ISPJumpMaskPRAM_ATA(fd_, buffer);
    for (unsigned char b : buffer) ASSERT_EQ(b, 0);
}

// Three ways a submission fails, each of which must make the function return false: the drive
// aborts, the kernel refuses, or the descriptor is invalid.
TEST_F(Catalogue, ACommandTheDriveAbortsOrTheKernelRefusesIsAFailure) {
    unsigned char buffer[512] = {};
    sim::Drive* d = sim::machine().find("/dev/sda");
    // Aiming the fault at the next command number hits exactly the SMART_READ_DATA below. For
    // example, if the drive has counted 3 commands so far, fail-at becomes "4".
    d->set("fail-at", std::to_string(d->num("commands") + 1));
    EXPECT_FALSE(SMART_READ_DATA(fd_, buffer));
    // Clearing fail-at ensures the second call fails only because of the refusal.
    d->set("fail-at", "none");
    d->set("refuse-at", std::to_string(d->num("commands") + 1));
    EXPECT_FALSE(SMART_READ_DATA(fd_, buffer));
    // With descriptor -1 the submission cannot reach any drive, and the function must still report
    // failure instead of succeeding.
    EXPECT_FALSE(SMART_READ_DATA(-1, buffer));
}

// The standard commands that the drive answers succeed and deliver what the drive holds.
TEST_F(Catalogue, StandardCommandsTheDriveAnswers) {
    // A row for the answered-command test: the expected return value, and an optional check of the
    // buffer after the call, left null where only the result matters.
    struct Answered {
        const char* what;
        std::function<bool(int fd, unsigned char* buf)> call;
        bool ok;
        std::function<void(const unsigned char* buf)> check;
    };
    // These values must be set before the table runs, because the SMART and identify cases check
    // them in the returned data.
    sim::Drive* d = sim::machine().find("/dev/sda");
    d->set("power-on-hours", "4321");
    d->set("serial", "ABCD");
    // The sum wraps modulo 256 through the cast, so for example F0h + 20h gives 10h; a SMART data
    // sector whose checksum byte is right adds up to 0.
    auto sum_is_zero = [](const unsigned char* b) {
        unsigned char sum = 0;
        for (int i = 0; i < 512; ++i) sum = static_cast<unsigned char>(sum + b[i]);
        EXPECT_EQ(sum, 0);
    };
    // Order matters in this table. Each SecurityEraseUnit case succeeds only right after its
    // prepare. The final SecurityEraseUnit16 follows a completed unit erase with no new prepare,
    // so it is aborted. The microcode and scramble rows leave state that is checked after the
    // loop.
    const Answered cases[] = {
        {"SMART_READ_DATA: attribute 9 holds the power-on hours, the sector sums to 0",
         [](int fd, unsigned char* b) { return SMART_READ_DATA(fd, b); }, true,
         [&](const unsigned char* b) {
             // The first attribute entry starts at byte 2, so its id must be 9.
             EXPECT_EQ(b[2], 9);
             // The hours are read little-endian: 4321 is 10E1h, so b[7] is E1h and b[8] is 10h.
             EXPECT_EQ(b[7] | b[8] << 8, 4321);
             sum_is_zero(b);
         }},
        {"READ_Log_DATA of the log directory lists the statistics and identify data logs",
         [](int fd, unsigned char* b) { return READ_Log_DATA(fd, 0x00, 0, 1, b); }, true,
         [](const unsigned char* b) {
             // In the log directory, log N's page count sits at byte N*2. So logs 04h and 30h each
             // report 2 pages, and byte 0 holds 1.
             EXPECT_EQ(b[0], 1);
             EXPECT_EQ(b[0x04 * 2], 2);
             EXPECT_EQ(b[0x30 * 2], 2);
         }},
        {"READ_Log_DATA of identify data page 1 is the IDENTIFY data",
         [](int fd, unsigned char* b) { return READ_Log_DATA(fd, 0x30, 1, 1, b); }, true,
         [](const unsigned char* b) { EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 20, 4), "BADC"); }},
        {"READ_Log_DATA of an unknown log is aborted",
         [](int fd, unsigned char* b) { return READ_Log_DATA(fd, 0x77, 0, 1, b); }, false, nullptr},
        {"READ_Log_DATA asking 4 pages into one sector is aborted",
         [](int fd, unsigned char* b) { return READ_Log_DATA(fd, 0x04, 0, 4, b); }, false, nullptr},
        {"WriteMicrocode", [](int fd, unsigned char* b) { return WriteMicrocode(fd, b, 1, 0x0203, 512); }, true,
         nullptr},
        {"WriteMicrocode without data", [](int fd, unsigned char* b) { return WriteMicrocode(fd, b, 0, 4, 0); }, true,
         nullptr},
        {"WriteMicrocode whose length is not its block count is aborted",
         [](int fd, unsigned char* b) { return WriteMicrocode(fd, b, 2, 0, 512); }, false, nullptr},
        {"CryptoScrambleExt16", [](int fd, unsigned char*) { return CryptoScrambleExt16(fd, nullptr); }, true, nullptr},
        {"SecuritySetPassword", [](int fd, unsigned char* b) { return SecuritySetPassword(fd, b); }, true, nullptr},
        {"SecuritySetPassword16", [](int fd, unsigned char* b) { return SecuritySetPassword16(fd, b); }, true, nullptr},
        {"SecurityErasePrepare", [](int fd, unsigned char*) { return SecurityErasePrepare(fd, nullptr); }, true,
         nullptr},
        {"SecurityEraseUnit right after the prepare", [](int fd, unsigned char* b) { return SecurityEraseUnit(fd, b); },
         true, nullptr},
        {"SecurityErasePrepare16", [](int fd, unsigned char*) { return SecurityErasePrepare16(fd, nullptr); }, true,
         nullptr},
        {"SecurityEraseUnit16 right after the prepare",
         [](int fd, unsigned char* b) { return SecurityEraseUnit16(fd, b); }, true, nullptr},
        {"SecurityEraseUnit16 without a prepare is aborted",
         [](int fd, unsigned char* b) { return SecurityEraseUnit16(fd, b); }, false, nullptr},
    };
    // A fresh zeroed buffer for each case means a check sees only what this call delivered, and
    // never bytes left by an earlier read.
    for (const Answered& c : cases) {
        std::vector<unsigned char> buffer(512, 0);
        // EXPECT keeps the loop going after a mismatch, so the later order-dependent cases still
        // run against the expected drive state.
        EXPECT_EQ(c.call(fd_, buffer.data()), c.ok) << c.what;
        if (c.check) c.check(buffer.data());
    }
    // What the two DOWNLOAD MICROCODE commands left on the drive.
    std::vector<sim::MicrocodeSegment> segments = sim::microcode_segments(*d);
    // Only the two accepted DOWNLOAD MICROCODE calls leave a segment: 1 sector at 0x0203, and 0
    // sectors at 4. The one whose 512-byte length does not match its 2 blocks left nothing.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].offset, 0x0203u);
    EXPECT_EQ(segments[0].sectors, 1u);
    EXPECT_EQ(segments[1].offset, 4u);
    EXPECT_EQ(segments[1].sectors, 0u);
    // One scramble is counted because SetUp reset the machine, so the CryptoScrambleExt16 call in
    // the block-table test does not carry over.
    EXPECT_EQ(d->get("crypto-scrambles"), "1");
}

}  // namespace
