// Boot-mode detection and control: classification, the device scan, register access, the forced
// switch into boot mode, the jump and the system information.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <morrowkeep/firmware/boot_mode.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/registers.h>
#include <morrowkeep/firmware/settings.h>
#include <morrowkeep/firmware/system_info.h>
#include "firmware_sim_fixture.h"
#include "sim/model/machine.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

namespace {

using fwtest::set_keys;

sim::Drive& drive(const std::string& path = "/dev/sda") { return *sim::machine().find(path); }

// Makes the drive's `n`-th command from now end with an error.
void fail_next(int n, const std::string& path = "/dev/sda") {
    // Reads the drive's running command count and sets "fail-at" to that count plus n, so the n-th
    // command from now fails. On a fresh machine, fail_next(1) writes "1"; with 4 commands already
    // counted, fail_next(2) writes "6".
    drive(path).set("fail-at", std::to_string(drive(path).num("commands") + n));
}

// Groups the three global mode flags into one value, so each case can compare all of them in a
// single EXPECT_EQ.
struct Flags {
    int rom, boot, burn;
    bool operator==(const Flags& o) const { return rom == o.rom && boot == o.boot && burn == o.burn; }
};
// Lets gtest print a failing Flags value as its three numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "{rom " << f.rom << ", boot " << f.boot << ", burn " << f.burn << "}";
}
// Reads the globals m_ROMMode, m_BootMode and m_BurnMode; set_flags writes them. The tests preset
// values that differ from the expected result, so a function that leaves a flag untouched is
// caught.
Flags flags() { return {m_ROMMode, m_BootMode, m_BurnMode}; }
void set_flags(Flags f) {
    m_ROMMode = f.rom;
    m_BootMode = f.boot;
    m_BurnMode = f.burn;
}

// Each expected classification has at most one flag set, so a result of kRom also proves that boot
// and burn were cleared.
const Flags kNone{0, 0, 0}, kRom{1, 0, 0}, kBoot{0, 1, 0}, kBurn{0, 0, 1};

// Every test starts from a fresh simulated machine with /dev/sda open read-write. Looping tests
// call SetUp and TearDown themselves so that faults, logs and firmware set in one case do not
// carry into the next.
class BootMode : public ::testing::Test {
protected:
    void SetUp() override {
        fwtest::fresh_machine();
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { sys_close(fd_); }
    int fd_ = -1;
};

// Cases show that the first three characters of the revision decide the flags: "SFP" and "S9F"
// give ROM, "S9R" gives boot, "S9B" gives burn, and anything else, lowercase included, clears all
// three. Short revisions such as "SF" are shown padded with spaces to eight characters.
TEST_F(BootMode, TheRevisionPrefixTellsTheCode) {
    struct Case {
        const char* firmware;
        Flags flags;
        const char* shown;  // as the FW line shows it
    } cases[] = {
        {"SFP10A05", kRom, "SFP10A05"},  {"S9F00001", kRom, "S9F00001"},  {"S9R10B01", kBoot, "S9R10B01"},
        {"S9B10B01", kBurn, "S9B10B01"}, {"S9X00000", kNone, "S9X00000"}, {"sfp10a05", kNone, "sfp10a05"},
        {"SFX10A05", kNone, "SFX10A05"}, {"SF", kNone, "SF      "},       {"S9R", kBoot, "S9R     "},
    };
    for (const Case& c : cases) {
        drive().set("firmware", c.firmware);
        // All three flags are set first, so a case expecting kNone proves that every one of them
        // was cleared.
        set_flags({1, 1, 1});
        std::string out = capture_stdout([&] { Check_Tarvik_device(fd_); });
        EXPECT_EQ(out, std::string("FW:") + c.shown + "\n") << c.firmware;
        EXPECT_EQ(flags(), c.flags) << c.firmware;
    }
}

// Both a working descriptor whose identify fails and the invalid descriptor -1 print the same
// message and leave the mixed flags exactly as they were.
TEST_F(BootMode, ADriveThatDoesNotAnswerLeavesTheFlags) {
    for (int fd : {fd_, -1}) {
        // For -1 no fault is armed, so the failure there comes from the bad descriptor alone.
        drive().set("fail", fd < 0 ? "none" : "identify");
        set_flags({1, 0, 1});
        std::string out = capture_stdout([&] { Check_Tarvik_device(fd); });
        EXPECT_EQ(out, "Identify failed \n");
        EXPECT_EQ(flags(), (Flags{1, 0, 1}));
    }
}

// From the cases, the scan walks the nodes in order up to /dev/sdy and stops at the first one
// running boot or burner code. If it finds none, it keeps the last node that answered identify,
// together with that node's flags. Nodes that fail to open or identify are skipped.
TEST_F(BootMode, TheScanStopsAtTheFirstNodeInBootOrBurnerCode) {
    struct Node {
        const char* path;
        const char* firmware;  // nullptr: no such node
        const char* fault = nullptr;
    };
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        const char* found;  // gdrvName_new afterwards
        Flags flags;
        std::vector<const char*> unasked;  // nodes the scan must not reach
    } cases[] = {
        {"b normal, c boot: stops at c",
         {{"/dev/sda", nullptr}, {"/dev/sdb", "SFP10A05"}, {"/dev/sdc", "S9R10B01"}, {"/dev/sdd", "SFP10A05"}},
         "/dev/sdc",
         kBoot,
         {"/dev/sdd"}},
        {"b normal, an unrelated disk at d: runs to the end",
         {{"/dev/sda", nullptr}, {"/dev/sdb", "SFP10A05"}, {"/dev/sdd", "XYZ12345"}},
         "/dev/sdd",
         kNone,
         {}},
        {"a normal node last: the flags say normal code",
         {{"/dev/sda", "S9X00000"}, {"/dev/sdk", "S9F10A05"}},
         "/dev/sdk",
         kRom,
         {}},
        {"b boot, c burner: stops at b",
         {{"/dev/sda", nullptr}, {"/dev/sdb", "S9R10B01"}, {"/dev/sdc", "S9B10B01"}},
         "/dev/sdb",
         kBoot,
         {"/dev/sdc"}},
        {"burner code at y, the last node tried",
         {{"/dev/sda", "SFP10A05"}, {"/dev/sdy", "S9B10B01"}},
         "/dev/sdy",
         kBurn,
         {}},
        {"z is never tried", {{"/dev/sda", "SFP10A05"}, {"/dev/sdz", "S9R10B01"}}, "/dev/sda", kRom, {"/dev/sdz"}},
        {"a node that does not answer is skipped",
         {{"/dev/sda", "SFP10A05"}, {"/dev/sdb", "S9R10B01", "identify"}},
         "/dev/sda",
         kRom,
         {}},
        {"a node that cannot be opened is skipped",
         {{"/dev/sda", "S9R10B01", "open"}, {"/dev/sdb", "S9F10A05"}},
         "/dev/sdb",
         kRom,
         {"/dev/sda"}},
    };
    for (const Case& c : cases) {
        // Resets the machine before each case. A node with no firmware is removed, so the default
        // /dev/sda can be taken away.
        sim::machine().reset();
        for (const Node& n : c.nodes) {
            if (!n.firmware) {
                sim::machine().remove(n.path);
                continue;
            }
            fwtest::configure_drive(n.path);
            set_keys(n.path, {{"firmware", n.firmware}});
            // An "open" fault is armed through the "refuse" key, so the node cannot be opened at
            // all. Any other fault goes through "fail" and hits that command.
            if (n.fault) set_keys(n.path, {{std::string(n.fault) == "open" ? "refuse" : "fail", n.fault}});
        }
        // Filling the buffer with 'Z' shows which bytes the scan writes: an 8-byte name, then 8
        // zero bytes. Bytes 16 to 19 must stay 'Z'.
        std::memset(gdrvName_new, 'Z', sizeof gdrvName_new);
        set_flags({1, 1, 1});
        // The open count is taken before the scan and compared afterwards, which catches any node
        // the scan opened and left open.
        size_t open = sim::machine().open_count();
        std::string out = capture_stdout([&] { Check_Tarvik_device_path(7, 9); });
        EXPECT_EQ(out, "") << c.what;
        EXPECT_EQ(std::string(gdrvName_new, 8), c.found) << c.what;
        EXPECT_EQ(std::string(gdrvName_new + 8, 8), std::string(8, '\0')) << c.what;
        EXPECT_EQ(std::string(gdrvName_new + 16, 4), "ZZZZ") << c.what << ": bytes 16..19 untouched";
        EXPECT_EQ(flags(), c.flags) << c.what;
        EXPECT_EQ(sim::machine().open_count(), open) << c.what << ": every node closed again";
        // An empty log means the scan sent not one command to that node, not even identify.
        for (const char* path : c.unasked) EXPECT_TRUE(drive(path).log.empty()) << c.what << ": " << path;
    }
}

// Covers two ways the scan can find nothing: the only node is removed, or it fails identify. In
// both, the name and the flags keep exactly their preset values.
TEST_F(BootMode, AScanThatFindsNothingChangesNothing) {
    for (bool noNodes : {true, false}) {
        if (noNodes)
            sim::machine().remove("/dev/sda");
        else
            set_keys("/dev/sda", {{"fail", "identify"}});
        // "/dev/sdq" is preset because no case in this test can produce that name through the
        // scan.
        std::strcpy(gdrvName_new, "/dev/sdq");
        set_flags({0, 1, 1});
        Check_Tarvik_device_path(fd_, 0);
        EXPECT_STREQ(gdrvName_new, "/dev/sdq");
        EXPECT_EQ(flags(), (Flags{0, 1, 1}));
    }
}

// In mode 0, the 512-byte buffer starts with the address 0xFC001008 and then the value 0x10000,
// each as four little-endian bytes, and the rest of the buffer is zero. Prefilling with 0xEE shows
// that all 512 bytes are written.
TEST_F(BootMode, RegisterWriteSendsTheAddressAndValueBlock) {
    std::memset(TmpBuf, 0xEE, sizeof TmpBuf);
    ASSERT_TRUE(WriteRead_4Byte_Reg_ATA(fd_, 0, 0xFC001008, 0x10000, 4));
    const unsigned char block[8] = {0x08, 0x10, 0x00, 0xFC, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(TmpBuf, TmpBuf + 8), std::vector<unsigned char>(block, block + 8));
    EXPECT_EQ(std::vector<unsigned char>(TmpBuf + 8, TmpBuf + 512), std::vector<unsigned char>(504, 0));
    // The simulated controller stores the value at the address taken from the block, which
    // confirms the block's layout end to end.
    EXPECT_EQ(drive().registers.at(0xFC001008), 0x00010000u) << "the controller took it";
    // A mode-0 write costs two commands. The second one carries the 512-byte block out to the
    // drive.
    ASSERT_EQ(drive().log.size(), 2u);
    EXPECT_EQ(drive().log[1], "ata A1 0A 06 60 01 00 04 00 A0 31 00 00 dir=2 len=512");
}

// Mode 1 reads back the value written first. In both widths the low byte 0x78 lands in TmpBuf[0];
// with width 1, TmpBuf[3] stays zero.
TEST_F(BootMode, RegisterReadLeavesTheValueInTmpBuf) {
    ASSERT_TRUE(WriteRead_4Byte_Reg_ATA(fd_, 0, 0xFC00102C, 0x12345678, 4));
    drive().log.clear();
    // CommonBuf is prefilled with 0xEE, so the little-endian address in bytes 0 to 3 and the zero
    // in byte 4 are shown to be written by the read.
    std::memset(CommonBuf, 0xEE, sizeof CommonBuf);
    for (unsigned width : {4u, 1u}) {
        ASSERT_TRUE(WriteRead_4Byte_Reg_ATA(fd_, 1, 0xFC00102C, 0xFFFFFFFF, width));
        EXPECT_EQ(TmpBuf[0], 0x78);
        EXPECT_EQ(TmpBuf[3], width == 4 ? 0x12 : 0x00);
        const unsigned char address[4] = {0x2C, 0x10, 0x00, 0xFC};
        EXPECT_EQ(std::vector<unsigned char>(CommonBuf, CommonBuf + 4),
                  std::vector<unsigned char>(address, address + 4));
        EXPECT_EQ(CommonBuf[4], 0);
    }
    // Each read costs four commands, so the two reads log eight lines. The reads at [3] and [7]
    // differ only in the byte that follows the requested width.
    ASSERT_EQ(drive().log.size(), 8u);
    EXPECT_EQ(drive().log[1], "ata A1 0A 06 24 01 00 00 33 A0 31 00 00 dir=2 len=512");
    EXPECT_EQ(drive().log[3], "ata A1 08 0A 61 01 00 04 00 A0 21 00 00 dir=1 len=512");
    EXPECT_EQ(drive().log[7], "ata A1 08 0A 61 01 00 01 00 A0 21 00 00 dir=1 len=512");
}

// Mode 0 sends two commands and mode 1 sends four. A failure at an odd-numbered command returns
// false silently; a failure at an even-numbered one prints which step failed. Modes 2 and
// 0xFFFFFFFF send nothing and report success.
TEST_F(BootMode, RegisterAccessFailuresAndOtherModes) {
    struct Case {
        unsigned mode;
        int failing;  // which of its commands ends with an error; 0 none
        bool ok;
        const char* output;
    } cases[] = {
        {0, 1, false, ""}, {0, 2, false, "Failed! Write4ByteReg command Failed !!\n"},
        {1, 1, false, ""}, {1, 2, false, "Failed! DirectWriteSRAM command Failed !!\n"},
        {1, 3, false, ""}, {1, 4, false, "Failed! Read4ByteReg command Failed !!\n"},
        {2, 0, true, ""},  {0xFFFFFFFF, 0, true, ""},
    };
    for (const Case& c : cases) {
        drive().log.clear();
        // The log is cleared before the call, so its size counts only this call's commands. When a
        // failure is armed, that size equals the position of the failing command.
        if (c.failing) fail_next(c.failing);
        bool ok = true;
        std::string out = capture_stdout([&] { ok = WriteRead_4Byte_Reg_ATA(fd_, c.mode, 0xFC001000, 1, 4); });
        EXPECT_EQ(ok, c.ok) << c.mode << "/" << c.failing;
        EXPECT_EQ(out, c.output) << c.mode << "/" << c.failing;
        EXPECT_EQ(drive().log.size(), static_cast<size_t>(c.failing)) << "nothing sent after the failure";
    }
}

// A clean forced switch prints both steps. It leaves the drive in boot code with the boot flag
// set, after three counted seconds of waiting.
TEST_F(BootMode, ForceToBootWritesTheBootRequestAndJumps) {
    std::string out;
    bool ok = false;
    out = capture_stdout([&] { ok = ForceToBoot_ATA(fd_); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "        Force To Boot Mode ...\n        ISP Jump ...OK\n");
    // The simulation switches to boot code only when both request words it receives are right.
    EXPECT_EQ(drive().get("firmware"), "S9R10B01") << "the controller accepted both words";
    EXPECT_EQ(flags(), kBoot);
    EXPECT_EQ(sim::machine().host.slept, 3);
}

// Flipping one bit of the second request word makes the controller ignore the request. The jump
// still succeeds, so the call returns true, and the rescan reports normal code.
TEST_F(BootMode, ForceToBootWithWrongWordsStillReportsTheJump) {
    gBootRequestWord2 ^= 1;
    bool ok = false;
    capture_stdout([&] { ok = ForceToBoot_ATA(fd_); });
    EXPECT_TRUE(ok) << "the jump itself went well";
    EXPECT_EQ(drive().get("firmware"), "SFP10A05");
    EXPECT_EQ(flags(), kRom) << "the caller sees the drive is not in boot code";
}

// The six commands are unlock, first register write, unlock, second register write, unlock before
// the jump, and the jump itself. Output stops at the failing step, and the firmware is unchanged.
TEST_F(BootMode, ForceToBootFailures) {
    const char* kForce = "        Force To Boot Mode ...\n";
    struct Case {
        int failing;
        std::string output;
    } cases[] = {
        {1, std::string(kForce) + "SETIMMX Failed P\n"},
        {2, std::string(kForce) + "Failed! Write4ByteReg command Failed-1 !!\n"},
        {3, std::string(kForce) + "SETIMMX Failed P\n"},
        {4, std::string(kForce) + "Failed! Write4ByteReg command Failed-2 !!\n"},
        {5, std::string(kForce) + "        ISP Jump ...SETIMMX Failed P\n"},
        {6, std::string(kForce) + "        ISP Jump ...\nISP Jump Failed !!\n"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh machine, because the armed fault and the drive log would
        // otherwise carry over between cases.
        SetUp();
        fail_next(c.failing);
        bool ok = true;
        std::string out = capture_stdout([&] { ok = ForceToBoot_ATA(fd_); });
        EXPECT_FALSE(ok) << c.failing;
        EXPECT_EQ(out, c.output) << c.failing;
        EXPECT_EQ(drive().get("firmware"), "SFP10A05") << c.failing;
        EXPECT_EQ(drive().log.size(), static_cast<size_t>(c.failing)) << "nothing sent after the failure";
        TearDown();
    }
}

// After the jump, commands 3 to 12 are up to ten unlock tries, and each failed try adds one
// counted second to the three-second base. For example, three failures give 3 + 3 = 6, and ten
// give 13. When every try fails, a second scan decides the result: boot code gives success, while
// burner code, normal code or no drive give failure.
TEST_F(BootMode, TheJumpWaitsForTheDriveAndRescans) {
    const char* kJump = "        ISP Jump ...";
    struct Case {
        const char* what;
        std::function<void()> prepare;  // the drive runs boot code with nothing in program RAM
        bool ok;
        std::string output;
        long long slept;
        const char* found;
        Flags flags;
    } cases[] = {
        {"the first unlock after the jump succeeds", [] {}, true, std::string(kJump) + "OK\n", 3, "/dev/sda", kBoot},
        {"the fourth try succeeds", [] { drive().set("fail-at", "3,4,5"); }, true, std::string(kJump) + "OK\n", 6,
         "/dev/sda", kBoot},
        {"no try succeeds, the second scan finds boot code", [] { drive().set("fail-at", "3,4,5,6,7,8,9,10,11,12"); },
         true, std::string(kJump) + "OK\n", 13, "/dev/sda", kBoot},
        {"no try succeeds and the drive runs burner code",
         [] {
             drive().set("fail-at", "3,4,5,6,7,8,9,10,11,12");
             drive().set("firmware", "S9B10B01");       // no normal code in flash: it falls back...
             drive().set("boot-firmware", "S9B10B01");  // ...to a boot code that says burner
         },
         false, std::string(kJump) + "After ISP Jump, Set AP-Key Failed !!\n", 13, "/dev/sda", kBurn},
        {"no try succeeds and the drive runs normal code",
         [] {
             drive().set("fail-at", "3,4,5,6,7,8,9,10,11,12");
             drive().set("firmware", "SFP10A05");
         },
         false, std::string(kJump) + "After ISP Jump, Set AP-Key Failed !!\n", 13, "/dev/sda", kRom},
        {"the drive comes back at another node", [] { drive().set("reappear", "/dev/sdc"); }, true,
         std::string(kJump) + "OK\n", 13, "/dev/sdc", kBoot},
        {"the drive does not come back", [] { drive().set("reappear", "never"); }, false,
         std::string(kJump) + "After ISP Jump, Set AP-Key Failed !!\n", 13, "/dev/sdq", kNone},
        {"the unlock before the jump fails", [] { drive().set("fail-at", "1"); }, false,
         std::string(kJump) + "SETIMMX Failed P\n", 0, "/dev/sdq", kNone},
        {"the jump fails", [] { drive().set("fail-at", "2"); }, false, std::string(kJump) + "\nISP Jump Failed !!\n", 0,
         "/dev/sdq", kNone},
    };
    for (const Case& c : cases) {
        SetUp();
        // Every case starts with the drive in boot code; prepare may change that before the call.
        drive().set("firmware", "S9R10B01");
        c.prepare();
        // The name is preset to "/dev/sdq", so cases that end before any scan show it unchanged.
        std::strcpy(gdrvName_new, "/dev/sdq");
        set_flags(kNone);
        // ok starts as the opposite of the expected result, so it can only match if the call
        // actually wrote it.
        bool ok = !c.ok;
        std::string out = capture_stdout([&] { ok = ISPJumpMode(fd_, 1); });
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(out, c.output) << c.what;
        EXPECT_EQ(sim::machine().host.slept, c.slept) << c.what;
        EXPECT_STREQ(gdrvName_new, c.found) << c.what;
        EXPECT_EQ(flags(), c.flags) << c.what;
        TearDown();
    }
}

TEST_F(BootMode, OneScanWhenAnUnlockSucceedsWhateverItFinds) {
    // Normal code without the boot request restarts on normal code.
    bool ok = false;
    capture_stdout([&] { ok = ISPJumpMode(fd_, 3); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(flags(), kRom);
    int identifies = 0;
    // Counts the identify commands in the log. Exactly one shows that a successful unlock leads to
    // a single rescan, whatever that rescan finds.
    for (const std::string& line : drive().log) identifies += line.find(" EC 00 00 dir") != std::string::npos;
    EXPECT_EQ(identifies, 1);
}

// The expected sizes follow units × unit-sectors ÷ 2048, with the physical units first rounded
// down to a multiple of 1024. For example, 2047 becomes 1024, and 1024 × 2048 ÷ 2048 gives 1024
// MiB. Fractions truncate: 2047 × 1 ÷ 2048 gives 0. gSLC is bit 3 of the flags, so 8 and 255 give
// 1, while 247 gives 0.
TEST_F(BootMode, SystemInformationGivesTheCapacities) {
    struct Case {
        const char* physical;
        const char* unit;
        const char* logical;
        const char* flags;
        uint32_t physicalMiB, logicalMiB;
        int slc;
    } cases[] = {
        {"1023", "2048", "0", "0", 0, 0, 0},  // below one group of 1024 units
        {"4096", "2048", "3000", "8", 4096, 3000, 1},
        {"2047", "2048", "1", "247", 1024, 1, 0},  // low 10 bits cleared; flags without bit 3
        {"1024", "1", "2047", "255", 0, 0, 1},
        {"4194304", "1024", "4194304", "0", 0, 0, 0},  // both products wrap at 32 bits
        {"4194303", "1024", "2097151", "0", 2096640, 1048575, 0},
    };
    for (const Case& c : cases) {
        set_keys("/dev/sda", {{"physical-units", c.physical},
                              {"unit-sectors", c.unit},
                              {"logical-units", c.logical},
                              {"sysinfo-flags", c.flags}});
        // All three outputs are preset to 77, so every case proves that each one is overwritten.
        m_PhysicalSize = m_LogicalSize = 77;
        gSLC = 77;
        int r = 0;
        std::string out = capture_stdout([&] { r = ReadSystemInfo(fd_); });
        EXPECT_EQ(r, 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(m_PhysicalSize, c.physicalMiB) << c.physical << " x " << c.unit;
        EXPECT_EQ(m_LogicalSize, c.logicalMiB) << c.logical << " x " << c.unit;
        EXPECT_EQ(gSLC, c.slc) << c.flags;
    }
}

// The first command is the unlock and the second is the system-information read. Either failure
// returns 0 and leaves all three globals at 77.
TEST_F(BootMode, SystemInformationFailures) {
    struct Case {
        int failing;
        const char* output;
    } cases[] = {{1, "SETIMMX Failed R\n"}, {2, "READSYSINFO Failed \n"}};
    for (const Case& c : cases) {
        fail_next(c.failing);
        m_PhysicalSize = m_LogicalSize = 77;
        gSLC = 77;
        int r = 1;
        std::string out = capture_stdout([&] { r = ReadSystemInfo(fd_); });
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(m_PhysicalSize, 77u);
        EXPECT_EQ(m_LogicalSize, 77u);
        EXPECT_EQ(gSLC, 77);
    }
}

}  // namespace
