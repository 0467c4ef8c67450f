// morrowkeep-service-sim run as a process on a simulated machine set up with morrowkeep-simctl.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_documents.h"
#include "sim_fixture.h"
#include "support/files.h"
#include "support/process.h"

// The flag every command that changes a drive asks for.
inline constexpr char kGuard[] = "--yes-i-know-what-i-am-doing";

// True for a health read: SMART RETURN STATUS, READ DATA, READ THRESHOLDS, READ LOG of the
// self-test and summary error logs (ATA B0h with feature DAh, D0h, D1h, D5h) or the NVMe SMART /
// Health log, Device Self-test log and Error Information log (Get Log Page 02h, 06h, 01h).
inline bool health_read(const std::string& l) {
    if (l.compare(0, 4, "ata ") == 0)
        return l.find(" E0 B0 ") != std::string::npos &&
               (l.find(" DA ") != std::string::npos || l.find(" D0 ") != std::string::npos ||
                l.find(" D1 ") != std::string::npos || l.find(" D5 01 06 ") != std::string::npos ||
                l.find(" D5 01 01 ") != std::string::npos);
    return l.find("opcode=02 ") != std::string::npos &&
           (l.find("cdw10=007F0002") != std::string::npos || l.find("cdw10=008C0006") != std::string::npos ||
            l.find("cdw10=003F0001") != std::string::npos);
}

class ServiceSim : public SimMachine {
protected:
    // The machine holds a drive of each kind beside the ones the tests name, with serial numbers of
    // their own: whatever a test runs, they may be identified and nothing more.
    void SetUp() override {
        SimMachine::SetUp();
        add_bystanders();
    }
    void TearDown() override { expect_bystanders_untouched(); }

    // A fresh machine, bystanders included.
    void reset_machine() {
        ctl({"reset"});
        add_bystanders();
    }
    void add_bystanders() {
        ctl({"add", "/dev/sdc", "sata"});
        ctl({"set", "/dev/sdc", "serial=TRVBYSTANDER0000SDC", "model=Tarvik SSD beside"});
        ctl({"add", "/dev/nvme1", "nvme"});
        ctl({"set", "/dev/nvme1", "serial=TRVNBYSTANDER000NV1", "model=Tarvik NVMe SSD beside"});
    }
    // Skips a bystander the test reset the machine without.
    void expect_bystanders_untouched() {
        for (const char* path : {"/dev/sdc", "/dev/nvme1"}) {
            ProcessResult r = ctl_result({"log", path});
            if (r.status != 0) continue;
            EXPECT_TRUE(only_identification(log(path))) << "bystander " << path << " received:\n" << r.out;
        }
    }

    // Runs the service; a JSON document it prints is kept for the schema check.
    ProcessResult service(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv = {MK_SERVICE_SIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = run_process(argv, env(), input);
        for (const std::string& a : args)
            if (a == "--json") record_json_document(args, r.out);
        return r;
    }

    // Runs with --json and parses standard output; the document's exit status must be the
    // process's.
    nlohmann::json service_json(std::vector<std::string> args, int* status = nullptr) {
        args.push_back("--json");
        ProcessResult r = service(args);
        nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << r.out << r.err;
        if (doc.is_discarded()) return doc;
        EXPECT_EQ(doc.value("exit_status", -1), r.status) << r.out;
        EXPECT_EQ(doc.value("json_format_version", 0), 1);
        if (status) *status = r.status;
        return doc;
    }

    // The drive's log since reset, one command a line.
    std::vector<std::string> log(const std::string& path) {
        std::vector<std::string> lines;
        std::string text = ctl({"log", path});
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (end > at) lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    // True when every command the drive received is an identification.
    static bool only_identification(const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            if (l.find(" E0 EC ") == std::string::npos && l.find("opcode=06") == std::string::npos) return false;
        return true;
    }

    // A file in the test's folder with the given mode.
    std::string file(const std::string& name, const std::string& bytes, mode_t mode = 0600) {
        std::string path = files_.path() + "/" + name;
        write_file(path, bytes);
        chmod(path.c_str(), mode);
        return path;
    }

    TempDir files_;
};

// The simulated SATA drive's controller settings, as a configuration file holds them.
inline std::string full_config() {
    return "[vendor]\n"
           "unlock-key=5A3C0F1E77\n"
           "[firmware]\n"
           "new-firmware=SFP10A06\n"
           "serial=TRV2026A00009999\n"
           "boot-request-word-1=B007C0DE\n"
           "boot-request-word-2=0000A55A\n";
}
