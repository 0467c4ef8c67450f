// The front end up to the identity lines: arguments, device kind, opening and identification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/sim_fixture.h"

namespace {

// Compares the front end's whole output, byte for byte, with the banner, the argument echo built
// by echo, the identity block and the report that follows; some tests also compare the simulator's
// command log. The constants hold the exact identity lines and reports of a fresh SATA drive and a
// fresh NVMe drive, blanks included. Cases cover wrong arguments, the cut-off echo of a long
// option, which paths take the NVMe branch, devices that cannot be opened, failed identification,
// and how blanks in model, firmware and serial are kept or trimmed.
std::string echo(const std::string& path, const std::string& option) {
    return "param  get\nparam  1 : " + path + "\nparam  2 : " + option + "\n";
}

// The serial keeps its four trailing blanks, padding it to 20 characters.
const char kSdaIdentity[] = "\nModel Name: Tarvik SSD TS512\nFirmware: SFP10A05\nSN: TRV2026A00001234    \n\n";
const char kNvmeIdentity[] = "\nModel Name: Tarvik NVMe SSD TN1T\nFirmware: TN1R0105\nSN: TRVN2026B00005678\n\n";
const char kWrongArguments[] = "The input argument is not correct. \n";
// What follows the identity lines on a fresh drive: the state and time report (-a and any
// option outside the table) and the time report (-t).
const char kSdaStateReport[] = "Get Backup Time : Never backup\n";
const char kSdaTimeReport[] = "Get Backup Time :Never backup\n";
// Differs from kSdaStateReport only by the missing space after the colon.
const char kNvmeStateReport[] =
    "Get Backup Time : READ_DEVICE_GetBackupTime OK\nREAD_DEVICE_GetBackupTime OK\nNever backup\n";
// Likewise has no space after the colon, and prints the OK line once where the state report prints
// it twice.
const char kNvmeTimeReport[] = "Get Backup Time :READ_DEVICE_GetBackupTime OK\nNever backup\n";

class Identity : public SimMachine {};

TEST_F(Identity, WrongArgumentsAreRefusedWithStatus2) {
    struct Case {
        std::vector<std::string> args;
    };
    // Zero, one and three arguments, and a path that is too long, all get the same message and
    // status 2.
    const Case cases[] = {
        {{}},
        {{"/dev/sda"}},
        {{"/dev/sda", "-a", "-b"}},
        {{"/dev/sdaaaaaaaaaaaaaa", "-a"}},  // 20 characters: one more than the path array holds
    };
    for (const Case& c : cases) {
        ProcessResult r = run(c.args);
        EXPECT_EQ(r.out, banner() + kWrongArguments) << testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 2);
    }
    // No case reached the drive, so its log is empty.
    EXPECT_EQ(ctl({"log", "/dev/sda"}), "");
}

TEST_F(Identity, AnOptionOnlyChangesTheEcho) {
    for (const std::string& option :
         std::vector<std::string>{"-a", "-A", "-x", "b", "--backup", "-Bx", std::string(70, 'o')}) {
        ProcessResult r = run({"/dev/sda", option});
        // The echo holds at most 63 characters, so the 70-character option appears cut to 63.
        // Everything after the echo is the same for every option, including unknown ones, which
        // get the state report.
        std::string echoed = option.substr(0, 63);
        EXPECT_EQ(r.out, banner() + echo("/dev/sda", echoed) + kSdaIdentity + kSdaStateReport) << option;
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Identity, SataDriveIsIdentifiedThroughAta12) {
    ProcessResult r = run({"/dev/sda", "-a"});
    EXPECT_EQ(r.out, banner() + echo("/dev/sda", "-a") + kSdaIdentity + kSdaStateReport);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ctl({"log", "/dev/sda"}),
              "ata A1 08 0A 00 01 00 00 00 E0 EC 00 00 dir=1 len=512\n"
              "ata A1 08 0A 02 00 8D 00 00 00 8D 00 00 dir=1 len=512\n"    // the state report's status
              "ata A1 08 0A 01 00 8D 00 00 00 8D 00 00 dir=1 len=512\n");  // and time
}

TEST_F(Identity, NvmeDriveIsIdentifiedThroughAdminIdentify) {
    ProcessResult r = run({"/dev/nvme0", "-a"});
    // The NVMe output adds the branch line and identify's return value before the same identity
    // layout.
    EXPECT_EQ(r.out, banner() + echo("/dev/nvme0", "-a") + "nvme device\nret = 0\n" + kNvmeIdentity + kNvmeStateReport);
    EXPECT_EQ(ctl({"log", "/dev/nvme0"}),
              "nvme opcode=06 nsid=0 cdw10=00000001 cdw12=00000000 len=4096\n"
              "nvme opcode=EE nsid=0 cdw10=00000000 cdw12=EE000002 len=512\n"
              "nvme opcode=EE nsid=0 cdw10=00000000 cdw12=EE000001 len=512\n");
}

TEST_F(Identity, AnyPathContainingNvmeTakesTheNvmeBranch) {
    // A path containing lowercase nvme takes the NVMe branch. /dev/NVME1, in upper case, gets the
    // SATA output, so the match is case-sensitive.
    ctl({"add", "/dev/disk/my-nvme", "nvme"});
    ctl({"add", "/dev/NVME1", "sata"});
    ProcessResult nvme = run({"/dev/disk/my-nvme", "-t"});
    EXPECT_EQ(nvme.out,
              banner() + echo("/dev/disk/my-nvme", "-t") + "nvme device\nret = 0\n" + kNvmeIdentity + kNvmeTimeReport);
    ProcessResult upper = run({"/dev/NVME1", "-t"});
    EXPECT_EQ(upper.out, banner() + echo("/dev/NVME1", "-t") + kSdaIdentity + kSdaTimeReport);
}

TEST_F(Identity, DeviceThatCannotBeOpened) {
    struct Case {
        std::string path;
        std::string tail;
        int status;
    };
    ctl({"add", "/dev/sdb", "sata"});
    // refuse=open makes an existing drive fail to open with the same message as a missing one.
    ctl({"set", "/dev/sdb", "refuse=open"});
    // A path containing nvme goes through the NVMe branch, which prints its own failure naming the
    // path, still with status 1.
    const Case cases[] = {
        {"/dev/sdz", "There is no appointed device. \n", 1},
        {"/dev/sdb", "There is no appointed device. \n", 1},
        {"/dev/sdzzzzzzzzzzzz", "There is no appointed device. \n", 1},  // 19 characters fit
        {"/dev/nvme0n1", "nvme device\n\nOpen handle failed (/dev/nvme0n1)\n", 1},
    };
    for (const Case& c : cases) {
        ProcessResult r = run({c.path, "-a"});
        EXPECT_EQ(r.out, banner() + echo(c.path, "-a") + c.tail) << c.path;
        EXPECT_EQ(r.status, c.status) << c.path;
    }
}

TEST_F(Identity, FailedAtaIdentifyStopsWithStatus1InEverySenseLayout) {
    struct Case {
        std::string fault;
        std::string sense;
    };
    const Case cases[] = {
        {"fail=identify", "sense=fixed-legacy"},    {"fail=identify", "sense=fixed"},
        {"fail=identify", "sense=descriptor"},      {"refuse=identify", "sense=fixed-legacy"},
        {"timeout=identify", "sense=fixed-legacy"}, {"fail-at=1", "sense=descriptor"},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        ctl({"set", "/dev/sda", c.fault, c.sense});
        // Every fault kind and every sense layout must end in the same "Identify failed" line and
        // status 1. -b never gets past identify.
        ProcessResult r = run({"/dev/sda", "-b"}, "y\n");
        EXPECT_EQ(r.out, banner() + echo("/dev/sda", "-b") + "Identify failed \n") << c.fault << " " << c.sense;
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(Identity, FailedNvmeIdentifyGoesOnWithEmptyTexts) {
    for (const char* fault : {"fail=identify", "refuse=identify"}) {
        ctl({"reset"});
        ctl({"set", "/dev/nvme0", fault});
        ProcessResult r = run({"/dev/nvme0", "-x"});
        // Unlike SATA, a failed NVMe identify prints ret = 1 and carries on with an empty model,
        // firmware and serial, followed by the usual state report.
        EXPECT_EQ(r.out, banner() + echo("/dev/nvme0", "-x") + "nvme device\nret = 1\n" +
                             "\nModel Name: \nFirmware: \nSN: \n\n" + kNvmeStateReport)
            << fault;
    }
}

TEST_F(Identity, AtaTextsKeepTheirBlanksExceptTheModelsTrailingOnes) {
    ctl({"set", "/dev/sda", "model=  Lead Model  ", "serial= SN1 ", "firmware=F1"});
    ProcessResult r = run({"/dev/sda", "-a"});
    // The model keeps its leading blanks and loses its trailing ones. The firmware shows padded to
    // 8 characters. The serial keeps " SN1 " and is padded to 20, which is why 16 blanks follow
    // "SN1".
    EXPECT_EQ(r.out, banner() + echo("/dev/sda", "-a") + "\nModel Name:   Lead Model\nFirmware: F1      \nSN:  SN1" +
                         std::string(16, ' ') + "\n\n" + kSdaStateReport);
}

TEST_F(Identity, NvmeTextsLoseTrailingBlanksOfModelAndSerialOnly) {
    ctl({"set", "/dev/nvme0", "model= Lead", "serial=S1", "firmware=F2"});
    ProcessResult r = run({"/dev/nvme0", "-a"});
    // The firmware is still padded to 8 characters, while model and serial show no trailing
    // blanks; the model's leading blank stays.
    EXPECT_EQ(r.out, banner() + echo("/dev/nvme0", "-a") + "nvme device\nret = 0\n" +
                         "\nModel Name:  Lead\nFirmware: F2      \nSN: S1\n\n" + kNvmeStateReport);
}

}  // namespace
