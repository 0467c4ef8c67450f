// The simulated controller answers the vendor commands as the maintenance library relies on:
// the unlock gate, the code it runs, program RAM, flash, registers, info blocks and the jump.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <morrowkeep/device/identify.h>
#include "sim/model/features.h"
#include "sim/model/identity.h"
#include "sim/model/machine.h"
#include "support/process.h"
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>
#include <morrowkeep/vendor/settings.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Firmware revisions used as the running code. run_code stores one in the drive's firmware key.
// The program-RAM and flash commands answer only under the one their case names.
const char kBoot[] = "S9R20B02";
const char kBurner[] = "S9B30B03";
const char kNormal[] = "SFP10A05";

// Each case starts from a reset machine with the unlock key, the three codes and both boot-request
// words set, plus an open descriptor on /dev/sda. Looping cases call reset and SetUp again, so
// each entry sees fresh drive state.
class Controller : public ::testing::Test {
public:
    void SetUp() override {
        sim::machine().reset();
        drive().set("unlock-key", "0102030405");
        drive().set("boot-firmware", kBoot);
        drive().set("burner-firmware", kBurner);
        drive().set("boot-word-1", "CAFE0001");
        drive().set("boot-word-2", "CAFE0002");
        // gAPKey gets the same five bytes the drive's unlock-key names, so unlock() succeeds until
        // a case changes gAPKey[4].
        const unsigned char key[5] = {1, 2, 3, 4, 5};
        std::memcpy(gAPKey, key, 5);
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { sys_close(fd_); }

    // Looks the node up on every call, so it follows whatever the machine holds after a reset. It
    // dereferences without a check, so the node must exist.
    sim::Drive& drive(const std::string& path = "/dev/sda") { return *sim::machine().find(path); }
    // Only the firmware key changes; nothing else about the drive is reset.
    void run_code(const char* revision) { drive().set("firmware", revision); }
    // SETIMMX_Orvane with a zeroed block is the unlock. Whether it is accepted depends on gAPKey
    // matching the drive's unlock-key.
    bool unlock() {
        unsigned char block[512] = {};
        return SETIMMX_Orvane(fd_, block, 0, 512);
    }
    // Unlock, then the command.
    bool admitted(const std::function<bool()>& command) { return unlock() && command(); }
    // Packs the address into bytes 0-3 and the value into bytes 4-7, low byte first: 0xFC001234
    // gives 34 12 00 FC. The write goes through admitted, because every register command needs its
    // own unlock.
    bool write_reg(uint32_t address, uint32_t value, unsigned width) {
        unsigned char block[512] = {};
        for (int i = 0; i < 4; ++i) {
            block[i] = static_cast<unsigned char>(address >> (8 * i));
            block[4 + i] = static_cast<unsigned char>(value >> (8 * i));
        }
        return admitted([&] { return Write4ByteReg_ATA(fd_, block, width); });
    }
    // The register's value as Read4ByteReg returns it, or -1 when a command failed.
    long long read_reg(uint32_t address, unsigned width) {
        // The address reaches the drive first through DirectWriteSRAM_ATA, then Read4ByteReg_ATA
        // returns the value. These are two separate commands, so read_reg unlocks twice.
        unsigned char latch[512] = {}, out[512];
        for (int i = 0; i < 4; ++i) latch[i] = static_cast<unsigned char>(address >> (8 * i));
        if (!admitted([&] { return DirectWriteSRAM_ATA(fd_, latch, 1, 0, 0x33); })) return -1;
        if (!admitted([&] { return Read4ByteReg_ATA(fd_, out, width); })) return -1;
        // The bytes are assembled low byte first. out[3] is widened before its shift, so a top
        // byte of 0x80 or more still gives a positive value and -1 stays free to mean failure.
        return out[0] | out[1] << 8 | out[2] << 16 | static_cast<long long>(out[3]) << 24;
    }
    // Unlocks, then sends ISPJumpMaskPRAM_ATA. Afterwards the drive may run other code, sit on
    // another node or be absent, as the jump tests below check.
    bool jump() {
        unsigned char block[512];
        return admitted([&] { return ISPJumpMaskPRAM_ATA(fd_, block); });
    }
    // A missing blob yields a static empty vector. The returned reference therefore stays valid,
    // and callers can compare it or take its size without a null check.
    const Bytes& blob(const char* name) {
        static const Bytes none;
        const Bytes* b = drive().find_blob(name);
        return b ? *b : none;
    }

    int fd_ = -1;
    // Shared data buffer for the vendor command cases. Its 65536 bytes cover their largest
    // transfer, 128 sectors of 512.
    unsigned char buf_[65536] = {};
};

// name also serves as the value of the drive's fail and corrupt keys, which pick out the command
// to break.
struct VendorCase {
    const char* name;  // for fail lists
    const char* code;  // a code that takes it
    std::function<bool(int fd, unsigned char* buf)> send;
};

// Built afresh on each call, so a test can append to its own copy. Each entry's code is one under
// which that command is accepted.
std::vector<VendorCase> vendor_commands() {
    return {
        {"readsysinfo", kNormal, [](int fd, unsigned char* b) { return READSYSINFO_Orvane(fd, b, 1, 512); }},
        {"readinfo", kBoot, [](int fd, unsigned char* b) { return READINFO_Orvane(fd, b, 1, 512); }},
        {"writeinfo", kNormal, [](int fd, unsigned char* b) { return WRITEINFO_Orvane(fd, b, 1, 512); }},
        {"preformat", kBurner, [](int fd, unsigned char* b) { return Preformat_Orvane(fd, b, 1, 512); }},
        {"preformat-writeinfo", kBurner, [](int fd, unsigned char* b) { return PreFormat_WriteInfo_ATA(fd, b); }},
        {"write4bytereg", kNormal,
         [](int fd, unsigned char* b) {
             // Zeroed so the register write names address 0 with value 0, not whatever an earlier
             // case left in the shared buffer.
             std::memset(b, 0, 512);
             return Write4ByteReg_ATA(fd, b, 4);
         }},
        {"directwritesram", kBoot,
         [](int fd, unsigned char* b) {
             // Zeroed for the same reason: bytes 0-3 are the address latched for a later register
             // read.
             std::memset(b, 0, 512);
             return DirectWriteSRAM_ATA(fd, b, 1, 0, 0x33);
         }},
        {"ispprogrampram", kBoot, [](int fd, unsigned char* b) { return ISPProgramPRAM_ATA(fd, b, 2, 0); }},
        {"ispverifypram", kBoot, [](int fd, unsigned char* b) { return ISPVerifyPRAM_ATA(fd, b, 2, 0); }},
        {"eraseallblock", kBurner, [](int fd, unsigned char*) { return EraseAllBlock_ATA(fd, 11); }},
        {"ispprogramflash", kBurner, [](int fd, unsigned char* b) { return ISPProgramFlash_ATA(fd, b, 4, 0, 0); }},
        {"ispprogramflash2", kBurner, [](int fd, unsigned char* b) { return ISPProgramFlash2_ATA(fd, b, 3, 0); }},
        {"ispverifyflash", kBurner, [](int fd, unsigned char* b) { return ISPVerifyFlash_ATA(fd, b, 128, 1, 2); }},
        {"ispverifyflash2", kBurner, [](int fd, unsigned char* b) { return ISPVerifyFlash2_ATA(fd, b, 1, 0); }},
        {"ispjumpmaskpram", kBurner, [](int fd, unsigned char* b) { return ISPJumpMaskPRAM_ATA(fd, b); }},
    };
}

// Each command in turn must be refused without an unlock, refused after an unlock with a wrong
// last key byte, accepted after a right one, and refused when sent again without a fresh unlock.
TEST_F(Controller, EveryVendorCommandNeedsItsOwnUnlockWithTheSignature) {
    for (const VendorCase& c : vendor_commands()) {
        sim::machine().reset();
        SetUp();
        run_code(c.code);
        EXPECT_FALSE(c.send(fd_, buf_)) << c.name << " without an unlock";
        // Changes the last key byte from 5 to 6, so the signature no longer matches the drive's
        // unlock-key.
        gAPKey[4] = 6;
        EXPECT_FALSE(unlock()) << c.name << ": a wrong signature is refused";
        EXPECT_FALSE(c.send(fd_, buf_)) << c.name << " after a wrong signature";
        // Puts the right byte back, so the next unlock is accepted.
        gAPKey[4] = 5;
        EXPECT_TRUE(unlock()) << c.name;
        EXPECT_TRUE(c.send(fd_, buf_)) << c.name << " after the unlock";
        // The jump is left out of the repeat check. After it the drive restarts on other code, so
        // a second send would no longer test the unlock alone.
        if (std::string(c.name) != "ispjumpmaskpram") {
            EXPECT_FALSE(c.send(fd_, buf_)) << c.name << ": one unlock admits one command";
        }
    }
}

// The fail key makes the drive refuse the named command. The unlocked key then shows whether the
// refusal came before the drive took the command.
TEST_F(Controller, EachVendorCommandHasANameForFaultLists) {
    std::vector<VendorCase> cases = vendor_commands();
    cases.push_back({"setimmx", kNormal, [](int fd, unsigned char* b) { return SETIMMX_Orvane(fd, b, 0, 512); }});
    for (const VendorCase& c : cases) {
        sim::machine().reset();
        SetUp();
        run_code(c.code);
        drive().set("fail", c.name);
        unlock();
        EXPECT_FALSE(c.send(fd_, buf_)) << c.name;
        // For a vendor command, the preceding unlock still reads 1 because the refused command
        // never consumed it. For setimmx the unlock itself is what failed, so the key stays 0.
        EXPECT_EQ(drive().get("unlocked"), std::string(c.name) == "setimmx" ? "0" : "1")
            << c.name << ": the drive never saw it";
    }
}

// Each program-RAM or flash command is unlocked and sent under each code. It must succeed under
// exactly the code in takes and fail under the others, including S9F00000, which no case names.
TEST_F(Controller, ProgramRamAndFlashAnswerOnlyInTheirCode) {
    struct Case {
        const char* what;
        std::function<bool(int, unsigned char*)> send;
        const char* takes;
    } cases[] = {
        {"PRAM program", [](int fd, unsigned char* b) { return ISPProgramPRAM_ATA(fd, b, 1, 0); }, kBoot},
        {"PRAM verify", [](int fd, unsigned char* b) { return ISPVerifyPRAM_ATA(fd, b, 1, 0); }, kBoot},
        {"flash program", [](int fd, unsigned char* b) { return ISPProgramFlash_ATA(fd, b, 1, 1, 0); }, kBurner},
        {"flash program 2", [](int fd, unsigned char* b) { return ISPProgramFlash2_ATA(fd, b, 1, 0); }, kBurner},
        {"flash verify", [](int fd, unsigned char* b) { return ISPVerifyFlash_ATA(fd, b, 1, 1, 0); }, kBurner},
        {"flash verify 2", [](int fd, unsigned char* b) { return ISPVerifyFlash2_ATA(fd, b, 1, 0); }, kBurner},
        {"erase all", [](int fd, unsigned char*) { return EraseAllBlock_ATA(fd, 11); }, kBurner},
    };
    for (const Case& c : cases) {
        for (const char* code : {kNormal, kBoot, kBurner, "S9F00000"}) {
            run_code(code);
            // code == c.takes compares pointers. This works because both sides come from the same
            // kNormal, kBoot and kBurner arrays, and the S9F00000 literal matches none of them.
            EXPECT_EQ(admitted([&] { return c.send(fd_, buf_); }), code == c.takes) << c.what << " in " << code;
        }
    }
}

// PRAM holds eight windows of 65536 bytes. ISPProgramPRAM_ATA takes a count of 512-byte sectors
// and a window index, so 128 sectors fill window 0 and 2 sectors put 1024 bytes at the start of
// window 3.
TEST_F(Controller, ProgramRamKeepsEachWindow) {
    run_code(kBoot);
    Bytes a(65536), b(1024);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_TRUE(admitted([&] { return ISPProgramPRAM_ATA(fd_, a.data(), 128, 0); }));
    ASSERT_TRUE(admitted([&] { return ISPProgramPRAM_ATA(fd_, b.data(), 2, 3); }));
    // Filled with 0xEE, so a read that returned nothing could not match a by chance.
    Bytes back(65536, 0xEE);
    ASSERT_TRUE(admitted([&] { return ISPVerifyPRAM_ATA(fd_, back.data(), 128, 0); }));
    EXPECT_EQ(back, a);
    ASSERT_TRUE(admitted([&] { return ISPVerifyPRAM_ATA(fd_, back.data(), 2, 3); }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 1024), b);
    // Window 2 lies inside the blob but was never written, so it reads back as zeros.
    ASSERT_TRUE(admitted([&] { return ISPVerifyPRAM_ATA(fd_, back.data(), 1, 2); }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 512), Bytes(512, 0)) << "a window never written";
    // The blob runs to the end of what was written in window 3: 3 × 65536 + 1024 = 197632 bytes,
    // with the untouched windows in between held as zeros.
    EXPECT_EQ(blob("pram").size(), 3 * 65536u + 1024);
    EXPECT_FALSE(admitted([&] { return ISPProgramPRAM_ATA(fd_, b.data(), 1, 8); })) << "there are 8 windows";
}

// Section 0 holds the single header and section 1 the common part in chunk order. Each
// ISPProgramFlash2_ATA call appends to the bank, so calls of 1024 and 1536 bytes make one
// 2560-byte bank.
TEST_F(Controller, FlashKeepsHeaderCommonChunksAndTheBankInSequence) {
    run_code(kBurner);
    Bytes header(2048, 'h'), chunk0(65536, 'a'), chunk1(512, 'b'), bank0(1024, 'x'), bank1(1536, 'y');
    ASSERT_TRUE(admitted([&] { return ISPProgramFlash_ATA(fd_, header.data(), 4, 0, 0); }));
    ASSERT_TRUE(admitted([&] { return ISPProgramFlash_ATA(fd_, chunk0.data(), 128, 1, 0); }));
    ASSERT_TRUE(admitted([&] { return ISPProgramFlash_ATA(fd_, chunk1.data(), 1, 1, 1); }));
    ASSERT_TRUE(admitted([&] { return ISPProgramFlash2_ATA(fd_, bank0.data(), 2, 0); }));
    ASSERT_TRUE(admitted([&] { return ISPProgramFlash2_ATA(fd_, bank1.data(), 3, 0); }));
    EXPECT_EQ(blob("flash-header"), header);
    Bytes common = chunk0;
    common.insert(common.end(), chunk1.begin(), chunk1.end());
    EXPECT_EQ(blob("flash-common"), common);
    Bytes bank = bank0;
    bank.insert(bank.end(), bank1.begin(), bank1.end());
    EXPECT_EQ(blob("flash-bank"), bank);

    Bytes back(65536);
    ASSERT_TRUE(admitted([&] { return ISPVerifyFlash_ATA(fd_, back.data(), 4, 0, 0); }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 2048), header);
    ASSERT_TRUE(admitted([&] { return ISPVerifyFlash_ATA(fd_, back.data(), 1, 1, 1); }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 512), chunk1);
    // Bank reads keep a position: this read returns bank0, and the next starts at byte 1024 and
    // returns bank1.
    ASSERT_TRUE(admitted([&] { return ISPVerifyFlash2_ATA(fd_, back.data(), 2, 0); }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 1024), bank0);
    ASSERT_TRUE(admitted([&] { return ISPVerifyFlash2_ATA(fd_, back.data(), 3, 0); }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 1536), bank1) << "the bank reads on where it stopped";
    // A third read starts at byte 2560, past everything written, and gets 0xFF bytes.
    ASSERT_TRUE(admitted([&] { return ISPVerifyFlash2_ATA(fd_, back.data(), 1, 0); }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 512), Bytes(512, 0xFF)) << "beyond what was written: erased";
    // Reading the header resets the bank position, so the next bank read returns bank0 again.
    ASSERT_TRUE(admitted([&] { return ISPVerifyFlash_ATA(fd_, back.data(), 4, 0, 0); }));
    ASSERT_TRUE(admitted([&] { return ISPVerifyFlash2_ATA(fd_, back.data(), 2, 0); }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 1024), bank0) << "reading the header back starts the bank again";
    EXPECT_FALSE(admitted([&] { return ISPProgramFlash_ATA(fd_, header.data(), 4, 2, 0); })) << "no section 2";
    EXPECT_FALSE(admitted([&] { return ISPProgramFlash_ATA(fd_, header.data(), 4, 0, 1); })) << "one header";
}

// When corrupt names a command, the drive accepts it but stores the data with its last byte
// inverted. The 1024 bytes go as two sectors, so 0x5A becomes 0xA5 at offset 1023.
TEST_F(Controller, CorruptKeepsTheLastByteInverted) {
    struct Case {
        const char* name;
        const char* code;
        std::function<bool(int, unsigned char*)> program;
        const char* blob;
    } cases[] = {
        {"ispprogrampram", kBoot, [](int fd, unsigned char* b) { return ISPProgramPRAM_ATA(fd, b, 2, 0); }, "pram"},
        {"ispprogramflash", kBurner, [](int fd, unsigned char* b) { return ISPProgramFlash_ATA(fd, b, 2, 1, 0); },
         "flash-common"},
        {"ispprogramflash2", kBurner, [](int fd, unsigned char* b) { return ISPProgramFlash2_ATA(fd, b, 2, 0); },
         "flash-bank"},
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        SetUp();
        run_code(c.code);
        drive().set("corrupt", c.name);
        Bytes data(1024, 0x5A);
        ASSERT_TRUE(admitted([&] { return c.program(fd_, data.data()); })) << c.name;
        data[1023] = 0xA5;
        EXPECT_EQ(blob(c.blob), data) << c.name;
    }
}

// Register widths: a 4-byte write then a 1-byte read gives 0x44, the low byte. A 1-byte write of
// 0xAABBCCDD changes only the low byte, to DD.
TEST_F(Controller, RegistersAndTheCopyEngine) {
    run_code(kBoot);
    ASSERT_TRUE(write_reg(0xFC001234, 0x11223344, 4));
    EXPECT_EQ(read_reg(0xFC001234, 4), 0x11223344);
    EXPECT_EQ(read_reg(0xFC001234, 1), 0x44);
    ASSERT_TRUE(write_reg(0xFC001234, 0xAABBCCDD, 1));
    EXPECT_EQ(read_reg(0xFC001234, 4), 0x112233DD) << "a one-byte write changes the low byte";
    EXPECT_EQ(read_reg(0xFC009999, 4), 0) << "never written";

    // The I-code path: a block in PRAM window 1 is copied to its load address.
    drive().set("iccm-base", "00200000");
    // copy-polls sets how many reads of the start register report busy after the copy. With 2, the
    // first two reads return 1 and the third returns 0.
    drive().set("copy-polls", "2");
    Bytes block(16384);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
    // 32 sectors of 512 make the 16384-byte block. It goes into window 1, which starts at 0x10000
    // in PRAM.
    ASSERT_TRUE(admitted([&] { return ISPProgramPRAM_ATA(fd_, block.data(), 32, 1); }));
    // 0x10000 matches window 1's start, 0x00204000 lies 0x4000 past iccm-base, and 0x4000 is the
    // block length. The assertions below expect the block at iccm offset 0x4000, ending at 0x8000.
    ASSERT_TRUE(write_reg(0xFC001008, 0x10000, 4));
    ASSERT_TRUE(write_reg(0xFC001028, 0x00204000, 4));
    ASSERT_TRUE(write_reg(0xFC00102C, 0x4000, 4));
    // Bit 0 is clear in 0x1000, so this write alone starts nothing.
    ASSERT_TRUE(write_reg(0xFC001000, 0x1000, 4));
    EXPECT_TRUE(blob("iccm").empty()) << "nothing copied before the start bit";
    // A 1-byte write of 1 sets bit 0, making the register 0x1001. The copy happens at once, and
    // the busy state shows only through the reads that follow.
    ASSERT_TRUE(write_reg(0xFC001000, 1, 1));
    ASSERT_EQ(blob("iccm").size(), 0x8000u);
    EXPECT_EQ(Bytes(blob("iccm").begin() + 0x4000, blob("iccm").end()), block);
    EXPECT_EQ(read_reg(0xFC001000, 1), 1) << "busy";
    EXPECT_EQ(read_reg(0xFC001000, 1), 1) << "busy";
    EXPECT_EQ(read_reg(0xFC001000, 1), 0) << "done after copy-polls busy reads";
    // Once the copy is done, bit 0 is cleared and the 0x1000 written earlier remains.
    EXPECT_EQ(read_reg(0xFC001000, 4), 0x1000);
}

// Each key value lands as a 4-byte little-endian field. 4096 appears as 00 10 00 00 at byte 208,
// 2048 as 00 08 00 00 at 212, and 3000 as B8 0B 00 00 at 216. The flags byte sits at 229.
TEST_F(Controller, SystemInformationComesFromTheKeys) {
    drive().set("physical-units", "4096");
    drive().set("unit-sectors", "2048");
    drive().set("logical-units", "3000");
    drive().set("sysinfo-flags", "8");
    unsigned char b[512];
    std::memset(b, 0xEE, sizeof b);
    ASSERT_TRUE(admitted([&] { return READSYSINFO_Orvane(fd_, b, 1, 512); }));
    const unsigned char expect[] = {0x00, 0x10, 0, 0, 0x00, 0x08, 0, 0, 0xB8, 0x0B, 0, 0};
    EXPECT_EQ(Bytes(b + 208, b + 220), Bytes(expect, expect + 12));
    EXPECT_EQ(b[229], 8);
    // The buffer was filled with 0xEE, so a zero at byte 0 shows the drive wrote the block from
    // its start.
    EXPECT_EQ(b[0], 0);
}

TEST_F(Controller, InfoBlockReadWritePreformatAndEraseAll) {
    unsigned char b[512];
    ASSERT_TRUE(admitted([&] { return READINFO_Orvane(fd_, b, 1, 512); }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 6), "OrVaNe");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + 16, 4), "RT2V") << "the serial number in ATA order";
    // The revision field is in ATA order, which swaps each byte pair, so kNormal's SFP10A05 reads
    // as FS1PA050.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + 77, 8), "FS1PA050");

    // A block holding 0 to 255 twice, to show that all 512 bytes survive the write and read back.
    for (int i = 0; i < 512; ++i) b[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(admitted([&] { return WRITEINFO_Orvane(fd_, b, 1, 512); }));
    EXPECT_EQ(blob("infoblock"), Bytes(b, b + 512));
    unsigned char back[512];
    ASSERT_TRUE(admitted([&] { return READINFO_Orvane(fd_, back, 1, 512); }));
    EXPECT_EQ(Bytes(back, back + 512), Bytes(b, b + 512));

    // The preformat commands need burner code. PreFormat_WriteInfo_ATA rewrites the info block,
    // and it counts toward preformats together with Preformat_Orvane, which brings the count to 2.
    run_code(kBurner);
    b[0] = 0x77;
    ASSERT_TRUE(admitted([&] { return PreFormat_WriteInfo_ATA(fd_, b); }));
    EXPECT_EQ(blob("infoblock")[0], 0x77);
    ASSERT_TRUE(admitted([&] { return Preformat_Orvane(fd_, b, 1, 512); }));
    EXPECT_EQ(drive().get("preformats"), "2");

    Bytes header(2048, 'I');
    ASSERT_TRUE(admitted([&] { return ISPProgramFlash_ATA(fd_, header.data(), 4, 0, 0); }));
    // Erase-all clears the flash header blob, zeroes the info block and counts one erase.
    ASSERT_TRUE(admitted([&] { return EraseAllBlock_ATA(fd_, 11); }));
    EXPECT_TRUE(blob("flash-header").empty());
    EXPECT_EQ(blob("infoblock"), Bytes(512, 0));
    EXPECT_EQ(drive().get("erases"), "1");
}

TEST_F(Controller, TheJumpRestartsOnTheCodeItFinds) {
    Bytes id_header(2048, 0);
    id_header[0] = 'I';
    id_header[1] = 'D';
    struct Case {
        const char* what;
        const char* from;
        std::function<void(Controller&)> prepare;
        std::string to;
    } cases[] = {
        {"normal code without the boot request restarts on normal code", kNormal, [](Controller&) {}, kNormal},
        {"normal code with one boot-request word wrong", kNormal,
         [](Controller& t) {
             // The boot request needs both words to equal boot-word-1 and boot-word-2 from SetUp.
             // Here the second is CAFE0003, so normal code restarts on itself.
             t.write_reg(0xFC006008, 0xCAFE0001, 4);
             t.write_reg(0xFC00600C, 0xCAFE0003, 4);
         },
         kNormal},
        {"normal code with both boot-request words goes to boot code", kNormal,
         [](Controller& t) {
             t.write_reg(0xFC006008, 0xCAFE0001, 4);
             t.write_reg(0xFC00600C, 0xCAFE0002, 4);
         },
         kBoot},
        {"boot code with nothing in program RAM stays", kBoot, [](Controller&) {}, kBoot},
        {"boot code starts the burner code in program RAM", kBoot,
         [](Controller& t) { t.admitted([&] { return ISPProgramPRAM_ATA(t.fd_, t.buf_, 1, 0); }); }, kBurner},
        {"burner code without normal code in flash falls back to boot code", kBurner, [](Controller&) {}, kBoot},
        {"burner code starts the normal code in flash", kBurner,
         [&id_header](Controller& t) {
             t.admitted([&] { return ISPProgramFlash_ATA(t.fd_, id_header.data(), 4, 0, 0); });
         },
         "SFP77Z00"},
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        SetUp();
        // Set after SetUp, whose reset starts the drive afresh.
        drive().set("normal-firmware", "SFP77Z00");
        run_code(c.from);
        c.prepare(*this);
        ASSERT_TRUE(jump()) << c.what;
        EXPECT_EQ(drive().get("firmware"), c.to) << c.what;
        EXPECT_EQ(drive().get("jumps"), "1") << c.what;
        // Read under the code the jump reached. It returns 0 because the restart clears the
        // registers, including the boot-request words written before the jump.
        EXPECT_EQ(read_reg(0xFC006008, 4), 0) << c.what << ": registers are cleared by the restart";
    }
}

// Jumping from normal code to boot code records the revision left behind in normal-firmware. A
// later return to normal code then reports SFP42X11.
TEST_F(Controller, NormalCodeComesBackWithTheRevisionItLeftWith) {
    run_code("SFP42X11");
    write_reg(0xFC006008, 0xCAFE0001, 4);
    write_reg(0xFC00600C, 0xCAFE0002, 4);
    ASSERT_TRUE(jump());
    EXPECT_EQ(drive().get("firmware"), kBoot);
    EXPECT_EQ(drive().get("normal-firmware"), "SFP42X11");
}

// An update rewrites the info block while normal code runs; the drive reports the block's revision
// once it starts again, after a power cycle, and not before.
TEST_F(Controller, APowerCycleStartsNormalCodeOnItsInfoBlocksRevision) {
    struct Case {
        const char* what;
        const char* code;      // running when the block is written and the drive power-cycled
        const char* revision;  // written at byte 77 in ATA order; nullptr: no block written
        bool erased;           // erase-all after the write
        std::string before;    // reported after the write
        std::string after;     // reported after the power cycle
    } cases[] = {
        {"no info block written", kNormal, nullptr, false, kNormal, kNormal},
        {"a new revision", kNormal, "SFP10A06", false, kNormal, "SFP10A06"},
        {"a shorter revision, blank-padded", kNormal, "SFP9", false, kNormal, "SFP9"},
        {"a blank revision", kNormal, "", false, kNormal, kNormal},
        {"boot code keeps its own revision", kBoot, "SFP10A06", false, kBoot, kBoot},
        {"an erased block names none", kBurner, "SFP10A06", true, kBurner, kBurner},
    };
    // Each case writes the revision at byte 77 of a blank block. The running code's report is
    // unchanged until power_cycle. After that, the block's revision is used only under normal
    // code, and only when it is neither blank nor erased.
    for (const Case& c : cases) {
        sim::machine().reset();
        SetUp();
        run_code(c.code);
        if (c.revision) {
            unsigned char b[512] = {};
            // Pads the text to 8 bytes with blanks in ATA order, so SFP9 comes back as SFP9 after
            // the power cycle.
            sim::put_ata_string(b + 77, c.revision, 8);
            ASSERT_TRUE(admitted([&] { return WRITEINFO_Orvane(fd_, b, 1, 512); })) << c.what;
        }
        if (c.erased) {
            ASSERT_TRUE(admitted([&] { return EraseAllBlock_ATA(fd_, 11); })) << c.what;
        }
        EXPECT_EQ(drive().get("firmware"), c.before) << c.what;
        sim::power_cycle(drive());
        EXPECT_EQ(drive().get("firmware"), c.after) << c.what;
    }
}

// The reappear key is a comma list read one entry per jump. same keeps the node, a path moves the
// drive there unless another drive holds it, and never leaves the drive absent. Each entry is
// consumed, and when the last one goes the key reads same.
TEST_F(Controller, WhereTheDriveComesBackAfterAJump) {
    struct Case {
        const char* what;
        const char* reappear;
        int jumps;
        const char* node;     // where it is after the jumps
        const char* present;  // its present key
        const char* left;     // what stays of the list
    } cases[] = {
        {"same node", "same", 1, "/dev/sda", "1", "same"},
        {"another node", "/dev/sdc", 1, "/dev/sdc", "1", "same"},
        {"one entry per jump", "same,/dev/sdd", 1, "/dev/sda", "1", "/dev/sdd"},
        {"one entry per jump, twice", "same,/dev/sdd", 2, "/dev/sdd", "1", "same"},
        {"an occupied node keeps it where it was", "/dev/sdb", 1, "/dev/sda", "1", "same"},
        {"never", "never", 1, "/dev/sda", "0", "same"},
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        SetUp();
        // Occupies /dev/sdb, so the occupied-node case has a drive in the way.
        sim::machine().add("/dev/sdb", sim::Kind::Sata);
        drive().set("reappear", c.reappear);
        // Follows the drive: after jump i, the SATA drive whose jumps count is i + 1 is the one
        // that jumped.
        std::string node = "/dev/sda";
        for (int i = 0; i < c.jumps; ++i) {
            // Reopened each round because a moved drive no longer answers on the old descriptor.
            sys_close(fd_);
            fd_ = sys_open(node.c_str(), O_RDWR);
            ASSERT_TRUE(jump()) << c.what;
            for (const auto& [path, d] : sim::machine().drives)
                if (d.kind == sim::Kind::Sata && d.get("jumps") == std::to_string(i + 1)) node = path;
        }
        sim::Drive* d = sim::machine().find(c.node);
        ASSERT_NE(d, nullptr) << c.what;
        // The jumps count shows that the drive found at node is the one that jumped, not another
        // drive that happens to be there.
        EXPECT_EQ(d->get("jumps"), std::to_string(c.jumps)) << c.what << ": the same drive";
        EXPECT_EQ(d->get("present"), c.present) << c.what;
        EXPECT_EQ(d->get("reappear"), c.left) << c.what;
    }
}

// With reappear set to never, the drive is gone after the jump. Both the unlock and Identify fail
// until present is set back to 1.
TEST_F(Controller, ADriveThatDidNotComeBackAnswersNothing) {
    drive().set("reappear", "never");
    ASSERT_TRUE(jump());
    unsigned char b[512];
    EXPECT_FALSE(unlock());
    EXPECT_FALSE(Identify(fd_, b));
    drive().set("present", "1");
    EXPECT_TRUE(Identify(fd_, b)) << "until it is powered back";
}

// After the move to /dev/sdf, the old descriptor is refused, while one opened on the new node
// accepts the unlock.
TEST_F(Controller, AMovedDriveIsNoLongerBehindTheOldDescriptor) {
    drive().set("reappear", "/dev/sdf");
    ASSERT_TRUE(jump());
    EXPECT_FALSE(unlock());
    int moved = sys_open("/dev/sdf", O_RDWR);
    ASSERT_GE(moved, 0);
    unsigned char block[512] = {};
    EXPECT_TRUE(SETIMMX_Orvane(moved, block, 0, 512));
    sys_close(moved);
}

// open_machine ties the machine to a folder: save writes its state there, and load reads it back
// as another run would. Loading an empty path at the end returns to a machine held only in memory,
// so later tests don't use the folder.
TEST_F(Controller, ItsStateIsKeptBetweenRuns) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(sim::open_machine(dir.path(), &error)) << error;
    SetUp();
    run_code(kBoot);
    Bytes code(1024, 0x3C);
    ASSERT_TRUE(admitted([&] { return ISPProgramPRAM_ATA(fd_, code.data(), 2, 0); }));
    drive().set("reappear", "/dev/sdc");
    ASSERT_TRUE(jump());
    ASSERT_TRUE(sim::machine().save(&error)) << error;

    ASSERT_TRUE(sim::machine().load(dir.path(), &error)) << error;
    EXPECT_EQ(sim::machine().find("/dev/sda"), nullptr);
    sim::Drive* moved = sim::machine().find("/dev/sdc");
    ASSERT_NE(moved, nullptr);
    // Boot code with PRAM written jumps to burner code. That firmware, the PRAM blob and the move
    // to /dev/sdc all survive the reload.
    EXPECT_EQ(moved->get("firmware"), kBurner);
    ASSERT_NE(moved->find_blob("pram"), nullptr);
    EXPECT_EQ(*moved->find_blob("pram"), code);
    sim::machine().load("", &error);  // back to a machine in memory only
}

TEST(ControllerKeys, ValuesAreChecked) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
    } cases[] = {
        {"unlock-key", "0123456789", true},
        {"unlock-key", "abcdefABCD", true},
        {"unlock-key", "012345678", false},
        {"unlock-key", "01234567890", false},
        {"unlock-key", "01234567xy", false},
        {"boot-word-1", "DEADBEEF", true},
        {"boot-word-2", "DEADBEE", false},
        {"reappear", "same", true},
        {"reappear", "never", true},
        {"reappear", "/dev/sdc,same,never", true},
        {"reappear", "/dev/sdC", false},
        {"reappear", "/dev/nvme0", false},
        {"reappear", "same,", false},
        {"reappear", "", false},
        {"present", "0", true},
        {"present", "2", false},
        {"sysinfo-flags", "255", true},
        {"sysinfo-flags", "256", false},
        {"iccm-base", "00200000", true},
        {"iccm-base", "200000", false},
        {"boot-firmware", "S9R10B01", true},
        {"boot-firmware", "S9R10B012", false},
    };
    // A key with no valid function takes any value, which !spec->valid counts as accepted. The
    // cases show unlock-key needs exactly ten hex digits and boot words and iccm-base eight
    // digits. sysinfo-flags stops at 255, and a firmware revision has eight characters. reappear
    // takes only same, never or lower-case /dev/sd paths, with no empty entries.
    for (const Case& c : cases) {
        const sim::KeySpec* spec = sim::find_key(c.key, sim::Kind::Sata);
        ASSERT_NE(spec, nullptr) << c.key;
        EXPECT_EQ(!spec->valid || spec->valid(c.value), c.ok) << c.key << "=" << c.value;
    }
    // Counters and state the drive keeps for itself are known keys but can't be set.
    for (const char* shown_only : {"unlocked", "jumps", "erases", "preformats"}) {
        const sim::KeySpec* spec = sim::find_key(shown_only, sim::Kind::Sata);
        ASSERT_NE(spec, nullptr) << shown_only;
        EXPECT_FALSE(spec->settable) << shown_only;
    }
    // unlock-key is looked up only among SATA keys, so an NVMe drive has none.
    EXPECT_EQ(sim::find_key("unlock-key", sim::Kind::Nvme), nullptr) << "a SATA controller's key";
}

}  // namespace
