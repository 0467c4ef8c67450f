// Every option on SATA and NVMe, run once cleanly and then once more for each command k of that
// clean run with the k-th command failing, as a drive error and as a kernel refusal. A failure
// of a command the option needed never ends with status 0, no OK line follows a failed send, and
// no restart follows a failed backup. SATA drives are swept in each sense layout the kernel may
// report a failed command in. Another maker's SATA and NVMe drive sit beside the target in every
// run and receive nothing.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

enum class Command { Identify, Send, ReceiveTime, ReceiveStatus, Other };

Command kind_of(const std::string& logged) {
    if (logged.rfind("ata ", 0) == 0) {
        std::istringstream bytes(logged.substr(4));
        std::vector<std::string> b;
        std::string x;
        while (bytes >> x && b.size() < 12) b.push_back(x);
        if (b.size() < 12) return Command::Other;
        if (b[9] == "EC") return Command::Identify;
        if (b[9] == "8C") return Command::Send;
        if (b[9] == "8D") return b[3] == "01" ? Command::ReceiveTime : Command::ReceiveStatus;
        return Command::Other;
    }
    if (logged.find("opcode=06") != std::string::npos) return Command::Identify;
    if (logged.find("opcode=ED") != std::string::npos) return Command::Send;
    if (logged.find("cdw12=EE000001") != std::string::npos) return Command::ReceiveTime;
    if (logged.find("cdw12=EE000002") != std::string::npos) return Command::ReceiveStatus;
    return Command::Other;
}

struct Option {
    std::string text;
    std::set<Command> needed;  // besides IDENTIFY on SATA drives
};

class FaultSweep : public SimMachine {
protected:
    void add_other_makers() {
        add_other_makers_drive("/dev/sdd", "GEN0000000000SDD");
        add_other_makers_drive("/dev/nvme2", "GENNVME00000NV2");
    }
    void expect_other_makers_untouched(const std::string& where) {
        for (const char* other : {"/dev/sdd", "/dev/nvme2"})
            EXPECT_EQ(ctl({"log", other}), "") << other << " beside " << where;
    }
};

TEST_F(FaultSweep, NoFailureTurnsIntoSuccess) {
    const Option options[] = {
        {"-a", {Command::ReceiveTime}},  // an unreadable status gives way to the time report
        {"-t", {Command::ReceiveTime}}, {"-s", {Command::ReceiveStatus}},
        {"-b", {Command::Send}},  // an unreadable status does not block an action
        {"-r", {Command::Send}},        {"-e", {Command::Send}},
    };
    const std::set<int> statuses = {0, 1, 8, 11, 12, 13, 15, 21, 22, 23, 24, 25, 26, 27, 103};
    struct Machine {
        std::string path;
        std::string sense;  // empty: the drive has no sense layout (NVMe)
    };
    const Machine machines[] = {
        {"/dev/sda", "fixed-legacy"},
        {"/dev/sda", "fixed"},
        {"/dev/sda", "descriptor"},
        {"/dev/nvme0", ""},
    };
    int runs = 0;
    for (const Machine& machine : machines) {
        const std::string& path = machine.path;
        std::vector<std::string> keys = {"set", path, "last-backup=2024-01-02 03:04:05"};
        if (!machine.sense.empty()) keys.push_back("sense=" + machine.sense);
        for (const Option& option : options) {
            ctl({"reset"});
            ctl(keys);
            ProcessResult clean = run({path, option.text}, "y\n");
            ASSERT_EQ(clean.status, 0) << path << " " << option.text << "\n" << clean.out;
            std::vector<std::string> log = lines(ctl({"log", path}));
            ASSERT_FALSE(log.empty());
            for (size_t k = 1; k <= log.size(); ++k) {
                Command failed = kind_of(log[k - 1]);
                bool needed = option.needed.count(failed) || (failed == Command::Identify && path == "/dev/sda");
                for (const char* fault : {"fail-at", "refuse-at"}) {
                    ctl({"reset"});
                    add_other_makers();
                    std::vector<std::string> faulty = keys;
                    faulty.push_back(std::string(fault) + "=" + std::to_string(k));
                    ctl(faulty);
                    ProcessResult r = run({path, option.text}, "y\n");
                    ++runs;
                    std::string where = path + " " + machine.sense + " " + option.text + " " + fault + "=" +
                                        std::to_string(k) + " (" + log[k - 1] + ")\n" + r.out;
                    EXPECT_TRUE(statuses.count(r.status)) << where;
                    expect_other_makers_untouched(where);
                    if (needed) {
                        EXPECT_NE(r.status, 0) << where;
                    }
                    if (failed == Command::Send) {
                        EXPECT_EQ(r.out.find("OK("), std::string::npos) << where;
                        EXPECT_EQ(shown("", "reboots"), "0") << where;
                    }
                    if (r.status != 0) {
                        EXPECT_EQ(shown("", "reboots"), "0") << where;
                    }
                }
            }
        }
    }
    EXPECT_GT(runs, 0);
}

}  // namespace
