// The simulated machine keeps every command a drive received, whatever becomes of the program
// afterwards: a utility killed while it waits after the drive accepted the backup leaves the
// backup on the drive, as a real drive keeps it.
#include <csignal>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

class KilledRun : public SimMachine {
protected:
    // Runs the utility, which SIGKILLs itself at its first sleep.
    ProcessResult run_killed(const std::vector<std::string>& args, const std::string& input) {
        std::vector<std::string> argv = {MK_SIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e = env();
        e.push_back("MORROWKEEP_SIM_KILL_AT_SLEEP=1");
        return run_process(argv, e, input);
    }
};

TEST_F(KilledRun, AcceptedBackupOutlivesTheProgram) {
    for (const char* path : {"/dev/sda", "/dev/nvme0"}) {
        SetUp();
        ProcessResult r = run_killed({path, "-b"}, "y\n");
        EXPECT_EQ(r.status, 128 + SIGKILL) << path << ": killed during the wait after the send";
        EXPECT_EQ(shown(path, "last-action"), "1") << path;
        EXPECT_EQ(shown(path, "last-backup"), "2024-05-03 09:07:06") << path;
        std::string log = ctl({"log", path});
        EXPECT_NE(log.find(std::string(path) == "/dev/sda" ? "ata A1 0A 06 01 00 8C 00 00 00 8C 00 00 dir=2 len=512"
                                                           : "nvme opcode=ED"),
                  std::string::npos)
            << path << "\n"
            << log;
        EXPECT_EQ(shown("", "reboots"), "0") << path;
    }
}

// morrowkeep-simctl power-cycle: a drive with a user password comes up locked; one without stays
// unlocked. The erase estimates are IDENTIFY words as set, decimal or 0x hex up to 16 bits.
TEST_F(SimMachine, PowerCycleAndEraseEstimates) {
    ctl({"power-cycle", "/dev/sda"});
    EXPECT_EQ(shown("/dev/sda", "locked"), "0");
    EXPECT_EQ(shown("/dev/sda", "power-cycles"), "57");
    ctl({"set", "/dev/sda", "password=70770000"});
    ctl({"power-cycle", "/dev/sda"});
    EXPECT_EQ(shown("/dev/sda", "locked"), "1");
    EXPECT_EQ(shown("/dev/sda", "password"), "70770000");
    EXPECT_EQ(ctl_result({"power-cycle", "/dev/sdz"}).status, 2);
    EXPECT_EQ(shown("/dev/sda", "erase-estimate"), "0");
    ctl({"set", "/dev/sda", "erase-estimate=0x801E", "enhanced-erase-estimate=65535"});
    EXPECT_EQ(shown("/dev/sda", "erase-estimate"), "0x801E");
    EXPECT_EQ(shown("/dev/sda", "enhanced-erase-estimate"), "65535");
    for (const char* bad : {"erase-estimate=65536", "erase-estimate=0x10000", "erase-estimate=-1"})
        EXPECT_EQ(ctl_result({"set", "/dev/sda", bad}).status, 2) << bad;
    EXPECT_EQ(ctl_result({"set", "/dev/nvme0", "erase-estimate=1"}).status, 2) << "SATA only";
}

}  // namespace
