// SPDX-License-Identifier: Apache-2.0
// The named drive only: the device scan pinned to one drive by its serial number, flows that find
// their drive again on a machine with other drives, and one flow after another in one process
// with nothing carried over.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <morrowkeep/device/device_path.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/image.h>
#include <morrowkeep/firmware/library_state.h>
#include <morrowkeep/firmware/microcode_download.h>
#include <morrowkeep/firmware/orvane_update.h>
#include <morrowkeep/firmware/registers.h>
#include <morrowkeep/firmware/reinit.h>
#include <morrowkeep/firmware/settings.h>
#include <morrowkeep/firmware/system_info.h>
#include "firmware_image_fixture.h"
#include "firmware_sim_fixture.h"
#include "sim/model/machine.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

namespace {

using Bytes = std::vector<uint8_t>;

const char kTargetSerial[] = "TRVTARGET00000000001";
const char kOtherSerial[] = "TRVOTHER000000000002";

// A drive of the machine: its node, the code it runs and its serial number.
struct Node {
    const char* path;
    const char* firmware;  // SFP...: normal code, S9R...: boot code, S9B...: burner code
    const char* serial;
};

// Removing /dev/sda after fresh_machine means a case that does not list /dev/sda has no drive
// there, and a case that lists it configures it again. Nodes are configured in list order, each
// with only its firmware and serial keys set.
void machine_of(const std::vector<Node>& nodes) {
    fwtest::fresh_machine();
    sim::machine().remove("/dev/sda");
    for (const Node& n : nodes) {
        fwtest::configure_drive(n.path);
        fwtest::set_keys(n.path, {{"firmware", n.firmware}, {"serial", n.serial}});
    }
}

// The serial is space-padded, or cut, to the full width of gPinnedSerial, and no terminator is
// added, so the pin is a fixed-width field. For example, "ABC" becomes "ABC" followed by spaces up
// to the field's size.
void pin(const std::string& serial) {
    std::string field = serial;
    field.resize(sizeof gPinnedSerial, ' ');
    std::memcpy(gPinnedSerial, field.data(), sizeof gPinnedSerial);
}

// This also returns true when nothing at all was sent to the node. So it checks that no other
// command reached the node, not that the node was identified.
bool only_identification(const std::string& path) {
    for (const fwtest::Sent& s : fwtest::sent(path))
        if (s.name != "identify") return false;
    return true;
}

// These are the three classification flags as one value. operator== lets a single EXPECT_TRUE
// compare them, and the failure messages print the three values separately.
struct Mode {
    int rom, boot, burn;
    bool operator==(const Mode& o) const { return rom == o.rom && boot == o.boot && burn == o.burn; }
};
Mode flags() { return {m_ROMMode, m_BootMode, m_BurnMode}; }

// Each case rebuilds the machine, then pins only when the case names a serial.
TEST(PinnedScan, OnlyThePinnedDriveCountsAndALostOneClearsTheNode) {
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        const char* pinned;    // nullptr: no pin
        const char* expected;  // gdrvName_new after the scan ("" lost)
        // The order is {rom, boot, burn}, as in Mode. For example, {0, 1, 0} is the boot flag
        // alone, for a drive found in boot code (S9R...), and {1, 0, 0} is the ROM flag alone, for
        // a drive in normal code (SFP...).
        Mode mode;
    } cases[] = {
        {"unpinned, the first node in boot code wins (the rule stays)",
         {{"/dev/sda", "S9R10B01", kOtherSerial}, {"/dev/sdb", "SFP10A05", kTargetSerial}},
         nullptr,
         "/dev/sda",
         {0, 1, 0}},
        {"pinned, another drive in boot code before the target is skipped",
         {{"/dev/sda", "S9R10B01", kOtherSerial}, {"/dev/sdb", "SFP10A05", kTargetSerial}},
         kTargetSerial,
         "/dev/sdb",
         {1, 0, 0}},
        {"pinned, an ordinary drive after the target is not the last that answered",
         {{"/dev/sda", "SFP10A05", kTargetSerial}, {"/dev/sdb", "SFP10A05", kOtherSerial}},
         kTargetSerial,
         "/dev/sda",
         {1, 0, 0}},
        {"pinned, another drive in burner code after a target in boot code",
         {{"/dev/sdb", "S9R10B01", kTargetSerial}, {"/dev/sdc", "S9B10B01", kOtherSerial}},
         kTargetSerial,
         "/dev/sdb",
         {0, 1, 0}},
        {"pinned, the target gone: lost",
         {{"/dev/sda", "S9R10B01", kOtherSerial}, {"/dev/sdc", "SFP10A05", kOtherSerial}},
         kTargetSerial,
         "",
         {0, 0, 0}},
        {"pinned, two nodes with the target's serial number: lost",
         {{"/dev/sda", "S9R10B01", kTargetSerial}, {"/dev/sdd", "SFP10A05", kTargetSerial}},
         kTargetSerial,
         "",
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        machine_of(c.nodes);
        if (c.pinned) pin(c.pinned);
        // The node and the ROM flag are preset to values no case expects: /dev/sdq is never
        // created. This shows the scan overwrites both. A lost drive ends with "" and all three
        // flags at 0, not with these leftovers.
        std::strcpy(gdrvName_new, "/dev/sdq");
        m_ROMMode = 1;
        Check_Tarvik_device_path(-1, 1);
        EXPECT_STREQ(gdrvName_new, c.expected) << c.what;
        EXPECT_TRUE(flags() == c.mode) << c.what << ": " << m_ROMMode << m_BootMode << m_BurnMode;
        // Every node, the target included, receives only identify commands during the scan.
        for (const Node& n : c.nodes) EXPECT_TRUE(only_identification(n.path)) << c.what << ": " << n.path;
    }
}

// A run from boot code writes NEW_serial into the drive's info block, and the drive may answer
// with it from then on: while that run lasts, it counts as the pinned drive's, and a drive already
// holding it stands in the way.
TEST(PinnedScan, DuringARunFromBootCodeTheNewSerialCounts) {
    // kNew is the serial /dev/sdb answers with, while the pin names a serial no drive has. So the
    // only way to find /dev/sdb is through NEW_serial.
    const char kNew[] = "TRVNEW00000000000042";
    for (int boot : {0, 1}) {
        machine_of({{"/dev/sda", "S9R10B01", kOtherSerial}, {"/dev/sdb", "SFP10A05", kNew}});
        pin(kTargetSerial);
        std::memcpy(NEW_serial, kNew, sizeof NEW_serial);
        gbootsetting = boot;
        Check_Tarvik_device_path(-1, 0);
        // With gbootsetting 1, NEW_serial counts as the pinned drive's serial, so /dev/sdb in
        // normal code is taken with flags {1, 0, 0}. With 0, neither drive matches the pin and the
        // scan ends lost.
        EXPECT_STREQ(gdrvName_new, boot ? "/dev/sdb" : "") << boot;
        EXPECT_TRUE(flags() == (boot ? Mode{1, 0, 0} : Mode{0, 0, 0})) << boot;
        // In both runs /dev/sda stands in the way because it is in boot code, and /dev/sdb stands
        // in the way because it already answers with NEW_serial. The argument names a node that
        // does not exist here, so nothing is excluded from the list.
        EXPECT_EQ(Tarvik_nodes_in_the_way("/dev/sdc"), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
        // The boot setting is put back to 0 so the next iteration, and the next test, do not start
        // with it set.
        gbootsetting = 0;
    }
}

// A single drive in boot code with the target's serial is classified by Check_Tarvik_device. Only
// a pin naming a different serial makes it print the warning, zero all three flags and empty the
// node.
TEST(PinnedScan, ClassifyingAnotherDriveClearsTheFlagsAndTheNode) {
    struct Case {
        const char* what;
        const char* pinned;
        Mode mode;
        const char* node;
        const char* printed;
    } cases[] = {
        {"no pin", nullptr, {0, 1, 0}, "/dev/sda", "FW:S9R10B01\n"},
        {"pinned to the drive", kTargetSerial, {0, 1, 0}, "/dev/sda", "FW:S9R10B01\n"},
        {"pinned to another",
         kOtherSerial,
         {0, 0, 0},
         "",
         "FW:S9R10B01\nAnother drive answers here, not the one being programmed !!\n"},
    };
    for (const Case& c : cases) {
        machine_of({{"/dev/sda", "S9R10B01", kTargetSerial}});
        if (c.pinned) pin(c.pinned);
        // The node and the ROM flag are preset so that the expectations show what the call leaves.
        // A matching or absent pin gives {0, 1, 0} with the node kept; a mismatching pin gives all
        // zeros and "".
        std::strcpy(gdrvName_new, "/dev/sda");
        m_ROMMode = 1;
        int fd = sys_open("/dev/sda", O_RDWR);
        std::string out = capture_stdout([&] { Check_Tarvik_device(fd); });
        sys_close(fd);
        EXPECT_EQ(out, c.printed) << c.what;
        EXPECT_TRUE(flags() == c.mode) << c.what;
        EXPECT_STREQ(gdrvName_new, c.node) << c.what;
    }
}

TEST(PinnedScan, NodesInTheWayAreTheOnesAScanCouldTake) {
    machine_of({{"/dev/sda", "S9R10B01", kOtherSerial},
                {"/dev/sdb", "SFP10A05", kTargetSerial},
                {"/dev/sdc", "SFP10A05", kOtherSerial},
                {"/dev/sdd", "S9B10B01", kOtherSerial},
                {"/dev/sde", "SFP10A05", kTargetSerial}});
    // Unpinned, only /dev/sda (boot code) and /dev/sdd (burner code) are in the way. The ordinary
    // drives /dev/sdc and /dev/sde are not, and neither is the node passed in, /dev/sdb.
    EXPECT_EQ(Tarvik_nodes_in_the_way("/dev/sdb"), (std::vector<std::string>{"/dev/sda", "/dev/sdd"}));
    pin(kTargetSerial);
    // Once pinned, /dev/sde joins the list because it answers with the pinned serial and is not
    // the node passed in. /dev/sdc still does not, being an ordinary drive with another serial.
    EXPECT_EQ(Tarvik_nodes_in_the_way("/dev/sdb"), (std::vector<std::string>{"/dev/sda", "/dev/sdd", "/dev/sde"}));
    for (const char* path : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"})
        EXPECT_TRUE(only_identification(path)) << path;
}

// The re-initialisation of a target among other drives, pinned to the target.
class PinnedReInitial : public ::testing::Test {
protected:
    // This prepares one pinned re-initialisation of `target`. dir lives until the function
    // returns, so FW.BIN exists for the whole run. Both node buffers are zeroed before the copy,
    // so no stale bytes follow the path.
    int run(const std::string& target, std::string* out) {
        fwtest::WorkDir dir;
        dir.write_image(fwtest::build_image(fwtest::ImageShape{}));
        std::memcpy(gNewFW, "SFP20B07", 8);
        std::memcpy(NEW_serial, "TRVNEW00000000000042", 20);
        std::memcpy(gModelName, "0", 1);
        std::memset(gdrvName, 0, sizeof gdrvName);
        std::strcpy(gdrvName, target.c_str());
        std::memset(gdrvName_new, 0, sizeof gdrvName_new);
        std::strcpy(gdrvName_new, target.c_str());
        pin(kTargetSerial);
        int fd = sys_open(target.c_str(), O_RDWR);
        int result = -1;
        *out = capture_stdout([&] {
            Check_Tarvik_device(fd);
            result = ReInitial_ORVANE(fd);
        });
        sys_close(fd);
        return result;
    }
};

TEST_F(PinnedReInitial, NoCommandButIdentifyReachesAnotherDrive) {
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        const char* target;
        const char* reappear;  // the target's nodes after each jump
        int result;
        // For example, "/dev/sde,same,same" has one entry per jump: the target answers on /dev/sde
        // after the first jump and stays there. "never" makes it vanish after the jump, and that
        // case expects 0 and no end node.
        const char* ends_at;  // where the re-initialised drive answers; nullptr: nowhere
    } cases[] = {
        {"another drive in boot code before the target",
         {{"/dev/sda", "S9R10B01", kOtherSerial}, {"/dev/sdb", "SFP10A05", kTargetSerial}},
         "/dev/sdb",
         "same",
         1,
         "/dev/sdb"},
        {"an ordinary drive after the target",
         {{"/dev/sda", "SFP10A05", kTargetSerial}, {"/dev/sdb", "SFP10A05", kOtherSerial}},
         "/dev/sda",
         "same",
         1,
         "/dev/sda"},
        {"another drive in burner code after a target in boot code",
         {{"/dev/sdb", "S9R10B01", kTargetSerial}, {"/dev/sdc", "S9B10B01", kOtherSerial}},
         "/dev/sdb",
         "same",
         1,
         "/dev/sdb"},
        {"the target comes back under another node",
         {{"/dev/sdb", "SFP10A05", kTargetSerial}, {"/dev/sdc", "SFP10A05", kOtherSerial}},
         "/dev/sdb",
         "/dev/sde,same,same",
         1,
         "/dev/sde"},
        {"the target never comes back after the jump into burner code",
         {{"/dev/sda", "S9R10B01", kOtherSerial}, {"/dev/sdb", "S9R10B01", kTargetSerial}},
         "/dev/sdb",
         "never",
         0,
         nullptr},
    };
    for (const Case& c : cases) {
        machine_of(c.nodes);
        // The reappear key is set on the target's node only. Bystanders keep answering where they
        // were placed.
        fwtest::set_keys(c.target, {{"reappear", c.reappear}});
        std::string out;
        EXPECT_EQ(run(c.target, &out), c.result) << c.what << "\n" << out;
        for (const Node& n : c.nodes) {
            // Only bystanders are checked, because the target itself is expected to receive the
            // whole flow.
            if (std::string(n.serial) == kOtherSerial) {
                EXPECT_TRUE(only_identification(n.path)) << c.what << ": " << n.path << "\n" << out;
            }
        }
        // Where a drive should end, the node must exist, carry the target's serial key, and have
        // received at least one writeinfo command.
        if (c.ends_at) {
            sim::Drive* d = sim::machine().find(c.ends_at);
            ASSERT_NE(d, nullptr) << c.what;
            EXPECT_EQ(d->get("serial"), kTargetSerial) << c.what;
            EXPECT_FALSE(fwtest::sent_named("writeinfo", c.ends_at).empty()) << c.what;
        }
    }
}

// Everything a flow may leave behind, each set to a value no fresh process holds.
void dirty_everything() {
    gbootsetting = 1;
    m_PRAMCodeSize = m_FlashCodeSize = m_tempBurnerCodeSize = 7;
    Burner_ICode_StartArrress = m_Flash_CommonSize = m_Flash_BankNum = m_Flash_DDRSize = 7;
    std::memset(TmpBuf, 0xA5, sizeof TmpBuf);
    std::memset(CommonBuf, 0xA5, sizeof CommonBuf);
    std::memset(gInfopayload, 0xA5, sizeof gInfopayload);
    std::memset(OrgIDTable, 0xA5, sizeof OrgIDTable);
    m_PhysicalSize = m_LogicalSize = 7;
    gSLC = 7;
}

// The caller's settings, the pin, the flags and the scan's node, likewise.
void dirty_settings() {
    gBootRequestWord1 = gBootRequestWord2 = 7;
    std::memset(gModelName, 'm', sizeof gModelName);
    std::memset(gNewFW, 'f', sizeof gNewFW);
    std::memset(NEW_serial, 's', sizeof NEW_serial);
    gForceMode = gFCWDD = gDSRAT = gDD2HE = gDSLP = gFUFP = gDDBCGR = gCRCPPA = gAVE = 7;
    std::memset(SettingPath, 'p', sizeof SettingPath);
    gWorkMode = 2;
    std::memset(gPinnedSerial, 'x', sizeof gPinnedSerial);
    m_ROMMode = m_BootMode = m_BurnMode = 1;
    std::memset(gdrvName_new, 'n', sizeof gdrvName_new);
}

// This compares bytes, so it works for any buffer type, and it returns true for n == 0.
bool zero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// This checks exactly the fields dirty_everything sets, one for one.
bool flow_state_clear() {
    return gbootsetting == 0 && m_PRAMCodeSize == 0 && m_FlashCodeSize == 0 && m_tempBurnerCodeSize == 0 &&
           Burner_ICode_StartArrress == 0 && m_Flash_CommonSize == 0 && m_Flash_BankNum == 0 && m_Flash_DDRSize == 0 &&
           zero(TmpBuf, sizeof TmpBuf) && zero(CommonBuf, sizeof CommonBuf) &&
           zero(gInfopayload, sizeof gInfopayload) && zero(OrgIDTable, sizeof OrgIDTable) && m_PhysicalSize == 0 &&
           m_LogicalSize == 0 && gSLC == 0;
}

// This checks exactly the fields dirty_settings sets, including the pin, the three flags and the
// scan's node.
bool settings_clear() {
    return gBootRequestWord1 == 0 && gBootRequestWord2 == 0 && zero(gModelName, sizeof gModelName) &&
           zero(gNewFW, sizeof gNewFW) && zero(NEW_serial, sizeof NEW_serial) && gForceMode == 0 && gFCWDD == 0 &&
           gDSRAT == 0 && gDD2HE == 0 && gDSLP == 0 && gFUFP == 0 && gDDBCGR == 0 && gCRCPPA == 0 && gAVE == 0 &&
           zero(SettingPath, sizeof SettingPath) && gWorkMode == 0 && zero(gPinnedSerial, sizeof gPinnedSerial) &&
           m_ROMMode == 0 && m_BootMode == 0 && m_BurnMode == 0 && zero(gdrvName_new, sizeof gdrvName_new);
}

TEST(LibraryState, ResetPutsEverythingBackAndAFlowStartKeepsWhatTheCallerSet) {
    dirty_everything();
    dirty_settings();
    // BeginFirmwareFlow must zero everything dirty_everything set, yet leave the caller's
    // settings. The checks that follow sample five of them: the work mode, FCWDD, the setting
    // path, the pin and the boot flag.
    BeginFirmwareFlow();
    EXPECT_TRUE(flow_state_clear());
    EXPECT_EQ(gWorkMode, 2);
    EXPECT_EQ(gFCWDD, 7);
    EXPECT_EQ(SettingPath[0], 'p');
    EXPECT_EQ(gPinnedSerial[19], 'x');
    EXPECT_EQ(m_BootMode, 1);

    // The settings are still dirty from before, so this reset is shown clearing flow state and
    // settings in one call.
    dirty_everything();
    ResetFirmwareLibrary();
    EXPECT_TRUE(flow_state_clear());
    EXPECT_TRUE(settings_clear());
}

// One flow on one drive, FW.BIN the test image, the caller's settings filled alike every time.
struct Flow {
    const char* name;
    const char* path;
    const char* serial;  // the drive's, to pin the flow to it
    // This receives the descriptor run_on opened on path, after Check_Tarvik_device has classified
    // the drive through it.
    std::function<int(int)> run;
};

// Only these fields are written, and with the same values on every call. Any other setting keeps
// what it held.
void caller_settings() {
    std::memcpy(gNewFW, "SFP20B07", 8);
    std::memcpy(NEW_serial, "TRVNEW00000000000042", 20);
    std::memcpy(gModelName, "0", 1);
    gForceMode = 1;
    gFCWDD = 5;
    gDSRAT = 1;
    gWorkMode = 2;
}

// This is the same preparation as PinnedReInitial::run, but the flow is supplied and the captured
// output is discarded. A flow's failure shows only in the returned value.
int run_on(const Flow& f, const Bytes& image) {
    fwtest::WorkDir dir;
    dir.write_image(image);
    std::memset(gdrvName, 0, sizeof gdrvName);
    std::strcpy(gdrvName, f.path);
    std::memset(gdrvName_new, 0, sizeof gdrvName_new);
    std::strcpy(gdrvName_new, f.path);
    pin(f.serial);
    int fd = sys_open(f.path, O_RDWR);
    int result = -1;
    capture_stdout([&] {
        Check_Tarvik_device(fd);
        result = f.run(fd);
    });
    sys_close(fd);
    return result;
}

// Two drives with their own serial numbers; /dev/sda starts in boot code.
const char kFirst[] = "TRVFIRST000000000001";
const char kSecond[] = "TRVSECOND00000000002";
// /dev/sda starts in boot code and /dev/sdb in normal code, each with its own serial.
void two_drives() { machine_of({{"/dev/sda", "S9R10B01", kFirst}, {"/dev/sdb", "SFP10A05", kSecond}}); }

// Each pair runs twice on fresh machines. First the second flow runs alone to record a reference;
// then the first flow runs, followed by the second. The second drive must receive the same
// commands and end with the same blobs as in the reference.
TEST(LibraryState, ASecondFlowOnAnotherDriveFindsNothingOfTheFirst) {
    char name[] = "FW.BIN";
    const Flow reinit_a{"re-initialisation from boot code", "/dev/sda", kFirst,
                        [](int fd) { return ReInitial_ORVANE(fd); }};
    const Flow update_b{"update", "/dev/sdb", kSecond, [&](int fd) { return Getdevinfo_Orvane(fd, name, name); }};
    const Flow download_b{"download", "/dev/sdb", kSecond, [&](int fd) { return DownloadMicrocode(fd, name); }};
    const Flow reinit_b{"re-initialisation from normal code", "/dev/sdb", kSecond,
                        [](int fd) { return ReInitial_ORVANE(fd); }};
    const Flow update_a{"update of a drive in boot code", "/dev/sda", kFirst,
                        [&](int fd) { return Getdevinfo_Orvane(fd, name, name); }};
    const struct {
        Flow first, second;
    } pairs[] = {{reinit_a, update_b}, {reinit_a, download_b}, {reinit_a, reinit_b}, {update_a, reinit_b}};
    const Bytes image = fwtest::build_image(fwtest::ImageShape{});
    for (const auto& p : pairs) {
        std::string what = std::string(p.first.name) + " then " + p.second.name;
        // The second flow alone, as a fresh process runs it.
        two_drives();
        caller_settings();
        ASSERT_EQ(run_on(p.second, image), 1) << what;
        // The log and the whole Drive are copied, because two_drives rebuilds the machine and its
        // drives.
        const std::vector<std::string> alone = sim::machine().find(p.second.path)->log;
        const sim::Drive after_alone = *sim::machine().find(p.second.path);

        two_drives();
        caller_settings();
        // The first flow's result is not checked. Only what it leaves behind matters here.
        run_on(p.first, image);
        EXPECT_EQ(gDSRAT, 1) << what << ": the caller's settings are kept";
        // gFCWDD was 5 from caller_settings, and the first flow leaves it at 0. It is given again
        // on the next line so that both runs of the second flow start with the same settings.
        EXPECT_EQ(gFCWDD, 0) << what << ": but the forced FCWDD went into the block the first flow stamped";
        gFCWDD = 5;  // given again for the second block, as a caller does
        EXPECT_EQ(gbootsetting, 0) << what;
        // The second drive's log is cleared, so that only the commands of the second flow are
        // compared with the reference. Anything the first flow's scan sent to it is dropped.
        sim::machine().find(p.second.path)->log.clear();
        ASSERT_EQ(run_on(p.second, image), 1) << what;
        const sim::Drive* d = sim::machine().find(p.second.path);
        EXPECT_EQ(d->log, alone) << what << ": the second drive received what it receives alone";
        for (const char* blob : {"infoblock", "flash-header", "flash-common", "flash-bank"}) {
            const Bytes* got = d->find_blob(blob);
            const Bytes* want = after_alone.find_blob(blob);
            // A blob missing on either side is compared as empty, so both missing counts as equal.
            EXPECT_EQ(got ? *got : Bytes(), want ? *want : Bytes()) << what << ": " << blob;
        }
    }
}

}  // namespace

namespace {

// Every flow of the library, pinned to its drive, beside another drive before or after it in the
// scan order and in each state: the other drive is only ever identified, and the flow succeeds.
TEST(PinnedFlows, ABystanderInAnyPlaceAndStateIsOnlyIdentified) {
    // There are four flows, two positions for the bystander (/dev/sda before the target's
    // /dev/sdb, /dev/sdc after it) and four bystander states: thirty-two runs, each on a fresh
    // machine.
    char name[] = "FW.BIN";
    const struct {
        const char* what;
        const char* firmware;  // where the target starts
        std::function<int(int)> run;
        const char* mark;  // a command the target must have received; nullptr: microcode segments
    } flows[] = {
        {"re-initialisation from normal code", "SFP10A05", [](int fd) { return ReInitial_ORVANE(fd); }, "writeinfo"},
        {"re-initialisation from boot code", "S9R10B01", [](int fd) { return ReInitial_ORVANE(fd); }, "writeinfo"},
        {"update", "SFP10A05", [&](int fd) { return Getdevinfo_Orvane(fd, name, name); }, "writeinfo"},
        {"download", "SFP10A05", [&](int fd) { return DownloadMicrocode(fd, name); }, nullptr},
    };
    const struct {
        const char* state;
        const char* firmware;
        const char* in_use;
    } states[] = {{"ordinary", "SFP10A05", "0"},
                  {"in boot code", "S9R10B01", "0"},
                  {"in burner code", "S9B10B01", "0"},
                  {"in use", "SFP10A05", "1"}};
    const Bytes image = fwtest::build_image(fwtest::ImageShape{});
    for (const auto& f : flows) {
        for (const char* place : {"/dev/sda", "/dev/sdc"}) {
            for (const auto& st : states) {
                const std::string what = std::string(f.what) + ", " + place + " " + st.state;
                machine_of({{"/dev/sdb", f.firmware, kTargetSerial}, {place, st.firmware, kOtherSerial}});
                // Only the "in use" state sets the key to "1". The other three differ from one
                // another by firmware alone.
                fwtest::set_keys(place, {{"in-use", st.in_use}});
                caller_settings();
                const Flow flow{f.what, "/dev/sdb", kTargetSerial, f.run};
                EXPECT_EQ(run_on(flow, image), 1) << what;
                EXPECT_TRUE(only_identification(place)) << what;
                // The download flow sends no writeinfo command, so its success is checked on the
                // drive's microcode-segments key instead.
                if (f.mark) {
                    EXPECT_FALSE(fwtest::sent_named(f.mark, "/dev/sdb").empty()) << what;
                } else {
                    EXPECT_NE(sim::machine().find("/dev/sdb")->get("microcode-segments"), "0") << what;
                }
            }
        }
    }
}

}  // namespace
