// A simulated machine in a temporary folder, set up with simctl's commands and driven through
// morrowkeep-sim run as a process.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/programs/simctl.h"
#include "support/process.h"

class SimMachine : public ::testing::Test {
protected:
    void SetUp() override { ctl({"reset"}); }

    std::vector<std::string> env() const {
        return {"MORROWKEEP_SIM_DIR=" + dir_.path(), "MORROWKEEP_SIM_CLOCK=" + clock_, "TZ=UTC"};
    }

    // Another maker's drive at `path`: a model and a firmware revision the model table does not
    // name, and no snapshot feature, so a vendor command sent to it would be aborted.
    void add_other_makers_drive(const std::string& path, const std::string& serial) {
        const bool nvme = path.find("nvme") != std::string::npos;
        ctl({"add", path, nvme ? "nvme" : "sata"});
        ctl({"set", path, "serial=" + serial, nvme ? "model=Generic NVMe 2TB" : "model=Generic SSD 1TB",
             nvme ? "firmware=GN2R0007" : "firmware=GS1R0042", "snapshot-feature=0"});
    }
    // Runs morrowkeep-simctl; a failure stops the test.
    std::string ctl(const std::vector<std::string>& args) {
        ProcessResult r = ctl_result(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // In process: the same commands as the program, which its own tests run as a process.
    ProcessResult ctl_result(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {MK_SIMCTL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        if (simctl_as_process_) return run_process(argv, env());
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        std::ostringstream out, err;
        ProcessResult r;
        r.status = sim::simctl(static_cast<int>(argv.size()), pointers.data(), dir_.path(), out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // Runs the utility on the simulated machine.
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv = {MK_SIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, env(), input);
    }

    // One KEY=VALUE of `show`, or of `host` when path is empty.
    std::string shown(const std::string& path, const std::string& key) {
        std::string text = path.empty() ? ctl({"host"}) : ctl({"show", path});
        std::string prefix = key + "=";
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
            if (end == std::string::npos) break;
            at = end + 1;
        }
        ADD_FAILURE() << "no " << key << " in " << text;
        return "";
    }

    std::string clock_ = "2024-05-03 09:07:06";
    TempDir dir_;
    bool simctl_as_process_ = false;
};

// The lines every run prints before it looks at its arguments.
inline std::string banner() {
    return "\nTarvik SSD Morrowkeep utility version 1.0.0.5 \n"
           "Usage: morrowkeep DEVICE -b|-r|-e|-a|-s|-t  (backup, recovery, erase, state, error code, time)\n";
}
