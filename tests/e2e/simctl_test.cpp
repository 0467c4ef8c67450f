// morrowkeep-simctl: its commands, refusals, and state that lasts from one run to the next.
#include <gtest/gtest.h>

#include "e2e/sim_fixture.h"

namespace {

// The program itself, run as a process.
class Simctl : public SimMachine {
protected:
    // The flag goes up before the base SetUp, so even the fixture's `reset` goes through the built
    // binary by way of `run_process` and not through `sim::simctl` in process.
    void SetUp() override {
        simctl_as_process_ = true;
        SimMachine::SetUp();
    }
};

TEST_F(Simctl, ResetGivesASataAndAnNvmeDrive) {
    EXPECT_EQ(shown("/dev/sda", "kind"), "sata");
    EXPECT_EQ(shown("/dev/nvme0", "kind"), "nvme");
    // An exact match, so the keys, their order and the trailing newline are all fixed; all four
    // counters start at zero.
    EXPECT_EQ(ctl({"host"}), "reboots=0\nsyncs=0\nsetuid=0\nslept=0\n");
}

// Each refusal must exit non-zero, explain itself on stderr and print nothing on stdout. Several
// cases pair a valid `model=New` with a bad key, and the before/after comparison shows that no key
// from a refused `set` is applied.
TEST_F(Simctl, RefusalsChangeNothing) {
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"frobnicate"}},
        {{}},
        {{"show", "/dev/sdq"}},
        {{"log", "/dev/sdq"}},
        {{"remove", "/dev/sdq"}},
        {{"add", "/dev/sda", "sata"}},
        {{"add", "/dev/sdb", "scsi"}},
        {{"add", "sdb", "sata"}},
        {{"set", "/dev/sda", "model=New", "colour=blue"}},
        {{"set", "/dev/sda", "model=New", "frozen=2"}},
        {{"set", "/dev/nvme0", "frozen=1"}},
        {{"set", "/dev/sda", "commands=5"}},
        {{"set", "/dev/sda", "model"}},
        {{"set", "/dev/sda", "serial=" + std::string(21, 'S')}},
        {{"set", "/dev/sda", "fail=Identify"}},
        {{"set", "/dev/sda", "fail-at=0"}},
        {{"set", "/dev/sda", "sense=sideways"}},
    };
    std::string before = ctl({"show", "/dev/sda"}) + ctl({"show", "/dev/nvme0"});
    for (const Case& c : cases) {
        ProcessResult r = ctl_result(c.args);
        EXPECT_NE(r.status, 0) << testing::PrintToString(c.args);
        EXPECT_NE(r.err, "") << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ctl({"show", "/dev/sda"}) + ctl({"show", "/dev/nvme0"}), before);
    // Neither refused `add` of /dev/sdb left a drive behind.
    EXPECT_NE(ctl_result({"show", "/dev/sdb"}).status, 0) << "no drive was added";
}

// Every `ctl` and `run` here is a separate process, so anything seen is state that the simulated
// machine stored between runs.
TEST_F(Simctl, StateAndLogLastAcrossRuns) {
    ctl({"add", "/dev/sdc", "sata"});
    ctl({"set", "/dev/sdc", "model=Second Drive", "fail=identify,blkgetsize"});
    EXPECT_EQ(shown("/dev/sdc", "model"), "Second Drive");
    EXPECT_EQ(shown("/dev/sdc", "fail"), "identify,blkgetsize");
    run({"/dev/sdc", "-a"});
    run({"/dev/sdc", "-a"});
    // With `fail=identify` each `-a` run stops after its identify command, yet the failed command
    // is still logged: two runs give exactly two identical lines and a count of 2.
    std::string identify = "ata A1 08 0A 00 01 00 00 00 E0 EC 00 00 dir=1 len=512\n";
    EXPECT_EQ(ctl({"log", "/dev/sdc"}), identify + identify);
    EXPECT_EQ(shown("/dev/sdc", "commands"), "2");
    ctl({"remove", "/dev/sdc"});
    EXPECT_NE(ctl_result({"show", "/dev/sdc"}).status, 0);
    // `reset` empties the logs as well as restoring the drives.
    ctl({"reset"});
    EXPECT_EQ(ctl({"log", "/dev/sda"}), "");
}

// The clock text reaches the simulator through MORROWKEEP_SIM_CLOCK in `env()`.
TEST_F(Simctl, AnUnreadableClockIsTheSimulatorsOwnError) {
    clock_ = "yesterday";
    ProcessResult r = run({"/dev/sda", "-a"});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "");
    // `rfind(..., 0)` can only match at position 0, so this checks that stderr starts with the
    // simulator's prefix.
    EXPECT_EQ(r.err.rfind("morrowkeep-sim: ", 0), 0u) << r.err;
}

}  // namespace
