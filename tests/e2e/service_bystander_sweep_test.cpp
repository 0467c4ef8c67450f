// SPDX-License-Identifier: Apache-2.0
// Beside the fault sweep: every command that changes a drive, of the service and of the utility,
// run with another drive before and after the target in the scan order and as an NVMe device, in
// each state it may be in (ordinary, boot code, burner code, in use, another maker's drive). The other drive may be
// identified and nothing more, and what the run reports is what happened to the target: done
// with the target changed, or refused naming the drive in the way with nothing sent.
#include <string>
#include <vector>

#include "firmware_image_fixture.h"
#include "service_fixture.h"

namespace {

struct Bystander {
    std::string path;
    const char* kind;  // sata, nvme
    const char* state;
    std::vector<std::string> keys;
};

std::vector<Bystander> bystanders(const std::string& target) {
    std::vector<Bystander> all;
    // Before and after the target in the order /dev/sda.. is scanned; an NVMe device besides.
    std::vector<std::string> sata;
    for (const char* p : {"/dev/sda", "/dev/sdb", "/dev/sdc"})
        if (p != target) sata.push_back(p);
    for (const std::string& p : sata) {
        all.push_back({p, "sata", "ordinary", {}});
        all.push_back({p, "sata", "in boot code", {"firmware=S9R10B01"}});
        all.push_back({p, "sata", "in burner code", {"firmware=S9B10B01"}});
        all.push_back({p, "sata", "in use", {"in-use=1"}});
        all.push_back(
            {p, "sata", "another maker's", {"model=Generic SSD 1TB", "firmware=GS1R0042", "snapshot-feature=0"}});
    }
    for (const char* p : {"/dev/nvme0", "/dev/nvme1"}) {
        if (p == target) continue;
        all.push_back({p, "nvme", "ordinary", {}});
        all.push_back({p, "nvme", "in use", {"in-use=1"}});
        all.push_back(
            {p, "nvme", "another maker's", {"model=Generic NVMe 2TB", "firmware=GN2R0007", "snapshot-feature=0"}});
    }
    return all;
}

// A changing command and how its target shows that it ran.
struct Changing {
    const char* name;
    bool utility;  // morrowkeep-sim, else morrowkeep-service-sim
    std::vector<std::string> args;
    std::string target;
    std::vector<std::string> marks;  // what the target's log holds after a run that was done
    bool refused_by_loader_code;     // a bystander in boot or burner code stands in its way
};

class BystanderSweep : public ServiceSim {
protected:
    void SetUp() override {
        SimMachine::SetUp();  // a machine of the sweep's own, no default bystanders
        std::vector<uint8_t> image = fwtest::build_image(fwtest::ImageShape{});
        image_ = file("image.bin", std::string(image.begin(), image.end()));
        config_ = file("service.conf", full_config());
        password_ = file("password", "erase-me\n");
    }
    void TearDown() override {}

    // The target alone on the machine, then the bystander, with a serial number of its own.
    void machine(const std::string& target, const Bystander& b) {
        ctl({"reset"});
        ctl({"remove", "/dev/sda"});
        ctl({"remove", "/dev/nvme0"});
        ctl({"add", target, target.find("nvme") != std::string::npos ? "nvme" : "sata"});
        const bool nvme = target.find("nvme") != std::string::npos;
        ctl({"set", target, "last-backup=2024-01-02 03:04:05"});
        if (!nvme) ctl({"set", target, "erase-estimate=1"});
        if (nvme) ctl({"set", target, "namespaces=2048,2048", "fna=4", "sanicap=7"});
        ctl({"add", b.path, b.kind});
        std::vector<std::string> set = {"set", b.path, "serial=TRVBYSTANDER00000042",
                                        "last-backup=2024-01-02 03:04:05"};
        set.insert(set.end(), b.keys.begin(), b.keys.end());
        ctl(set);
    }

    std::vector<Changing> runs(const std::string& t) {
        const bool nvme = t.find("nvme") != std::string::npos;
        std::vector<Changing> all = {
            {"utility -b", true, {t, "-b"}, t, {nvme ? "opcode=ED" : " 8C "}, false},
            {"utility -r", true, {t, "-r"}, t, {nvme ? "opcode=ED" : " 8C "}, false},
            {"utility -e", true, {t, "-e"}, t, {nvme ? "opcode=ED" : " 8C "}, false},
        };
        if (nvme) {
            all.push_back({"erase secure", false, {"erase", "secure", t, kGuard}, t, {"opcode=80 "}, false});
            all.push_back({"erase secure --crypto",
                           false,
                           {"erase", "secure", t + "n2", "--crypto", kGuard},
                           t,
                           {"opcode=80 nsid=2 cdw10=00000400"},
                           false});
            all.push_back({"erase sanitize",
                           false,
                           {"erase", "sanitize", t, "--action", "block", kGuard},
                           t,
                           {"opcode=84 ", "opcode=02 "},
                           false});
            all.push_back({"selftest", false, {"selftest", t, "--type", "short"}, t, {"opcode=14 "}, false});
            return all;
        }
        std::vector<Changing> service = {
            {"erase secure", false, {"erase", "secure", t, "--password-file", password_, kGuard}, t, {" F4 "}, false},
            {"erase overwrite", false, {"erase", "overwrite", t, kGuard}, t, {}, false},
            {"erase crypto-scramble", false, {"erase", "crypto-scramble", t, kGuard}, t, {" B4 "}, false},
            {"erase sanitize", false, {"erase", "sanitize", t, "--action", "crypto", kGuard}, t, {" B4 "}, false},
            {"firmware download",
             false,
             {"firmware", "download", t, image_, "--config", config_, kGuard},
             t,
             {" 92 "},
             false},
            {"firmware update",
             false,
             {"firmware", "update", t, image_, "--config", config_, kGuard},
             t,
             {" 25 "},
             false},
            {"firmware reinit",
             false,
             {"firmware", "reinit", t, image_, "--config", config_, kGuard},
             t,
             {" 26 ", " 25 "},
             true},
            {"selftest", false, {"selftest", t, "--type", "short"}, t, {" D4 00 01 "}, false},
        };
        all.insert(all.end(), service.begin(), service.end());
        return all;
    }

    ProcessResult execute(const Changing& r) {
        if (r.utility) return run(r.args, "y\n");
        return service(r.args);
    }

    static std::string joined(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }

    std::string image_, config_, password_;
};

TEST_F(BystanderSweep, TheOtherDriveIsOnlyEverIdentified) {
    int runs_done = 0, refused = 0;
    for (const std::string target : {"/dev/sdb", "/dev/nvme0"}) {
        for (const Changing& r : runs(target)) {
            for (const Bystander& b : bystanders(target)) {
                const std::string what = r.name + std::string(" on ") + target + ", " + b.path + " " + b.state;
                machine(target, b);
                ProcessResult result = execute(r);
                std::vector<std::string> beside = log(b.path), sent = log(target);
                EXPECT_TRUE(only_identification(beside)) << what << ": the bystander received\n" << joined(beside);

                const bool loader_code = b.keys.size() == 1 && b.keys[0].compare(0, 9, "firmware=") == 0;
                if (r.refused_by_loader_code && loader_code) {
                    ++refused;
                    EXPECT_EQ(result.status, 4) << what << "\n" << result.err;
                    EXPECT_NE(result.err.find(b.path), std::string::npos) << what << ": names the drive\n"
                                                                          << result.err;
                    EXPECT_TRUE(only_identification(sent)) << what << ": nothing sent to the target either\n"
                                                           << joined(sent);
                    continue;
                }
                ++runs_done;
                EXPECT_EQ(result.status, 0) << what << "\n" << result.out << result.err;
                // Done means the target got the flow's commands.
                EXPECT_FALSE(only_identification(sent)) << what;
                std::string all = joined(sent);
                for (const std::string& mark : r.marks)
                    EXPECT_NE(all.find(mark), std::string::npos) << what << ": no" << mark << "in\n" << all;
                if (std::string(r.name) == "erase overwrite") {
                    EXPECT_NE(shown(target, "writes"), "0") << what;
                }
                if (std::string(r.name) == "firmware reinit") {
                    EXPECT_EQ(shown(target, "jumps"), "3") << what;
                }
            }
        }
    }
    EXPECT_GT(runs_done, 0);
    EXPECT_GT(refused, 0);
}

// The re-initialisation's refusal names every drive in the way, and a drive with the target's
// serial number is in the way too: the scan could not tell them apart.
TEST_F(BystanderSweep, ReinitRefusesNamingEveryDriveInTheWay) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::vector<std::string>>> others;
        std::vector<std::string> named;
    } cases[] = {
        {"two in loader code",
         {{"/dev/sda", {"firmware=S9R10B01"}}, {"/dev/sdd", {"firmware=S9B10B01"}}},
         {"/dev/sda", "/dev/sdd"}},
        {"one with the same serial number", {{"/dev/sdc", {"serial=TRV2026A00001234"}}}, {"/dev/sdc"}},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        ctl({"remove", "/dev/sda"});
        ctl({"add", "/dev/sdb", "sata"});
        for (const auto& [path, keys] : c.others) {
            ctl({"add", path, "sata"});
            std::vector<std::string> set = {"set", path, "serial=TRVOTHER"};
            set.insert(set.end(), keys.begin(), keys.end());
            ctl(set);
        }
        int status = -1;
        nlohmann::json doc = service_json({"firmware", "reinit", "/dev/sdb", image_, "--config", config_, kGuard},
                                          &status);
        EXPECT_EQ(status, 4) << c.what;
        EXPECT_EQ(doc["drives_in_the_way"], nlohmann::json(c.named)) << c.what;
        EXPECT_TRUE(only_identification(log("/dev/sdb"))) << c.what;
        for (const auto& [path, keys] : c.others) EXPECT_TRUE(only_identification(log(path))) << c.what;
    }
}

}  // namespace
