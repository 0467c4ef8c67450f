// SPDX-License-Identifier: Apache-2.0
// Racks where Tarvik drives sit beside other makers' drives: the reports send the snapshot
// commands only to the drives the model table names as Tarvik's; another maker's drive gets its
// identity and health read, its snapshot part not applicable, and the run still succeeds.
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using nlohmann::json;

const char kOtherSata[] = "/dev/sdd";
const char kOtherNvme[] = "/dev/nvme2";
const char kNotApplicable[] = "  Snapshot:  not applicable (not a Tarvik drive)\n";

bool identification(const std::string& l) {
    return l.find(" E0 EC ") != std::string::npos || l.find("opcode=06") != std::string::npos;
}

class OtherMakers : public ServiceSim {
protected:
    // The default machine (a Tarvik SATA and NVMe drive) and the other makers' drives: with no
    // device named every drive is read, so there are no bystanders to keep untouched.
    void SetUp() override {
        SimMachine::SetUp();
        add_other_makers();
    }
    void machine() {
        ctl({"reset"});
        add_other_makers();
    }

    void add_other_makers() {
        add_other_makers_drive(kOtherSata, "GEN0000000000SDD");
        add_other_makers_drive(kOtherNvme, "GENNVME00000NV2");
    }

    // The drive received identification, and health reads where `health` allows them, nothing else.
    void expect_only(const std::string& path, bool health, const std::string& what) {
        for (const std::string& l : log(path))
            EXPECT_TRUE(identification(l) || (health && health_read(l))) << what << ": " << path << " received " << l;
    }
};

// identify and status, named or (status) not: another maker's drive is left out of the snapshot
// commands and of the run's failure, a Tarvik drive beside it is still read in full.
TEST_F(OtherMakers, OnlyTarvikDrivesGetTheSnapshotCommands) {
    struct Case {
        std::vector<std::string> args;
        bool health;  // the command reads each drive's health
    };
    const Case cases[] = {
        {{"identify", "/dev/sda", kOtherSata, kOtherNvme}, false},
        {{"status", "/dev/sda", kOtherSata, kOtherNvme}, true},
        {{"status", kOtherNvme, kOtherSata}, true},
        {{"status"}, true},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        for (bool json_form : {false, true}) {
            machine();
            if (json_form) {
                int status = -1;
                json doc = service_json(c.args, &status);
                EXPECT_EQ(status, 0) << what << doc.dump();
                EXPECT_FALSE(doc.contains("error")) << what << doc.dump();
                int others = 0;
                for (const json& d : doc["devices"]) {
                    const bool other = d.value("serial", "").compare(0, 3, "GEN") == 0;
                    others += other;
                    EXPECT_EQ(d.value("tarvik", other), !other) << what << d.dump();
                    EXPECT_EQ(d["snapshot"].value("applicable", other), !other) << what << d.dump();
                    EXPECT_EQ(d["snapshot"].value("read", other), !other) << what << d.dump();
                    EXPECT_FALSE(d["snapshot"].contains("failure")) << what << d.dump();
                    EXPECT_EQ(d.value("exit_status", -1), 0) << what << d.dump();
                    if (c.health) {
                        EXPECT_EQ(d["health"].value("read", false), true) << what << d.dump();
                    }
                }
                EXPECT_EQ(others, 2) << what << doc.dump();
            } else {
                ProcessResult r = service(c.args);
                EXPECT_EQ(r.status, 0) << what << r.out << r.err;
                EXPECT_EQ(r.err, "") << what;
                size_t shown = 0;
                for (size_t at = r.out.find(kNotApplicable); at != std::string::npos;
                     at = r.out.find(kNotApplicable, at + 1))
                    ++shown;
                EXPECT_EQ(shown, 2u) << what << r.out;
            }
            expect_only(kOtherSata, c.health, what);
            expect_only(kOtherNvme, c.health, what);
            // A Tarvik drive in the same run still gets its snapshot records asked for.
            if (c.args.size() != 3) {
                std::vector<std::string> sent = log("/dev/sda");
                bool vendor = false;
                for (const std::string& l : sent) vendor = vendor || (!identification(l) && !health_read(l));
                EXPECT_TRUE(vendor) << what << ": the Tarvik drive's snapshot was not read";
            }
        }
    }
}

// The model table decides, not the model's words alone: a drive re-initialised with a default info
// block reports a model without the maker's name, and its controller code's revision says whose it is.
TEST_F(OtherMakers, TheModelTableDecidesWhichDriveIsTarviks) {
    struct Case {
        const char* model;
        const char* firmware;
        bool tarvik;
    };
    const Case cases[] = {
        {"Generic SSD 1TB", "GS1R0042", false}, {"Tarvikx SSD", "GS1R0042", false},
        {"Tarvik SSD TS512", "GS1R0042", true}, {"  Tarvik SSD TS512", "GS1R0042", true},
        {"SSD 1TB", "SFP10A05", true},          {"SSD 1TB", "S9R10B01", true},
    };
    for (const Case& c : cases) {
        machine();
        // The drive has the snapshot feature either way: what it is sent follows the table only.
        ctl({"set", "/dev/sda", std::string("model=") + c.model, std::string("firmware=") + c.firmware});
        int status = -1;
        json doc = service_json({"identify", "/dev/sda"}, &status);
        EXPECT_EQ(status, 0) << c.model << doc.dump();
        ASSERT_EQ(doc["devices"].size(), 1u);
        EXPECT_EQ(doc["devices"][0].value("tarvik", !c.tarvik), c.tarvik) << c.model;
        EXPECT_EQ(doc["devices"][0]["snapshot"].value("applicable", !c.tarvik), c.tarvik) << c.model;
        bool only_identification_sent = true;
        for (const std::string& l : log("/dev/sda"))
            only_identification_sent = only_identification_sent && identification(l);
        EXPECT_EQ(only_identification_sent, !c.tarvik) << c.model << " " << c.firmware;
    }
}

// Each device's own exit status beside the command's: a Tarvik drive whose records cannot be read,
// another maker's drive, a name that leads nowhere.
TEST_F(OtherMakers, EachDeviceCarriesItsOwnExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        {{"status", "/dev/sda", kOtherSata, "/dev/sdz"}, 1, {1, 0, 3}},
        {{"status", kOtherNvme, "/dev/sdz", "/dev/sda"}, 3, {0, 3, 1}},
        {{"identify", "/dev/sda", kOtherSata, "/dev/sdz"}, 3, {0, 0, 3}},
    };
    for (const Case& c : cases) {
        machine();
        ctl({"set", "/dev/sda", "snapshot-feature=0"});  // a Tarvik drive that rejects the snapshot commands
        int status = -1;
        json doc = service_json(c.args, &status);
        EXPECT_EQ(status, c.status) << c.args[0] << doc.dump();
        ASSERT_EQ(doc["devices"].size(), c.statuses.size()) << doc.dump();
        for (size_t i = 0; i < c.statuses.size(); ++i)
            EXPECT_EQ(doc["devices"][i].value("exit_status", -1), c.statuses[i]) << c.args[0] << " #" << i;
    }
}

// The timer's run on a mixed rack: every drive found, another maker's with its identity and health
// series and none of the snapshot's, and the run a success, so that the shipped alerts stay quiet.
TEST_F(OtherMakers, ThePrometheusFileOfAMixedRackIsASuccess) {
    const std::string prom = files_.path() + "/morrowkeep.prom";
    ProcessResult r = service({"status", "--prometheus", prom});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = read_file(prom);
    EXPECT_NE(text.find("\nmorrowkeep_scrape_success 1\n"), std::string::npos) << text;
    // Which device label each drive got: the by-id name of the serial number's drive.
    auto lines_with = [&](const std::string& metric, const std::string& serial_part) {
        std::vector<std::string> found;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            if (line.compare(0, metric.size() + 1, metric + "{") == 0 && line.find(serial_part) != std::string::npos)
                found.push_back(line);
            at = end + 1;
        }
        return found;
    };
    int infos = 0;
    for (const std::string& info : lines_with("morrowkeep_device_info", "")) {
        ++infos;
        const bool other = info.find("serial=\"GEN") != std::string::npos;
        size_t d = info.find("device=\"") + 8;
        std::string label = "device=\"" + info.substr(d, info.find('"', d) - d) + "\"";
        EXPECT_EQ(lines_with("morrowkeep_snapshot_read_success", label).size(), other ? 0u : 1u) << info;
        EXPECT_EQ(lines_with("morrowkeep_snapshot_state", label).size(), other ? 0u : 1u) << info;
        EXPECT_EQ(lines_with("morrowkeep_snapshot_last_backup_timestamp_seconds", label).size(), other ? 0u : 1u)
            << info;
        std::vector<std::string> health = lines_with("morrowkeep_health_read_success", label);
        ASSERT_EQ(health.size(), 1u) << info;
        EXPECT_EQ(health[0].substr(health[0].size() - 2), " 1") << health[0];
    }
    EXPECT_EQ(infos, 4) << text;
    expect_only(kOtherSata, true, "status --prometheus");
    expect_only(kOtherNvme, true, "status --prometheus");
}

}  // namespace
