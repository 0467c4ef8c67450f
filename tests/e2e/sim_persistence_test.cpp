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
        EXPECT_NE(log.find(std::string(path) == "/dev/sda" ? "ata A1 0A 06 01 00 8C 00 00 00 8C 00 00 dir=2 len=512" : "nvme opcode=ED"),
                  std::string::npos)
            << path << "\n" << log;
        EXPECT_EQ(shown("", "reboots"), "0") << path;
    }
}

}  // namespace
