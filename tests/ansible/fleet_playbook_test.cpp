// The collection's playbooks run with ansible-playbook over three simulated machines: facts from
// each, the rolling firmware update that stops at the host whose drive is failing, a second rollout
// that changes nothing, check mode that sends nothing changing, and the decommissioning erasure
// with one record per drive fetched to the controller.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fleet_fixture.h"
#include "support/files.h"

namespace {

using fleet::Fleet;
using fleet::Host;
using nlohmann::json;

// Each test either writes a playbook or picks one from the collection, runs it with
// ansible-playbook against the three hosts of the Fleet fixture, and then checks two things: the
// JSON results, read per task and per host, and the command log that the simulator keeps for each
// drive. The fixture subclass adds helpers for this work. One writes the facts playbook. One gives
// each host its own record directory through host_vars. One supplies the erase variables.
// record_dirs must run before any playbook that reads morrowkeep_record_dir. A drive counts as
// untouched only when changing_commands of its log is empty, and kDrives lists the four paths that
// are checked on every host.
const std::vector<std::string> kDrives = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/nvme0"};

// Adds a newline after each line, the last one too, so that a single find can search the whole log
// for a spaced token such as " F4 ". An empty vector gives an empty string.
std::string lines_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The drive_firmware results of a run, one per host and item: item -> result.
std::map<std::string, std::map<std::string, json>> updates(const json& doc) {
    // Items are keyed by their item field, which is the device path. A later item with the same
    // key replaces the earlier one. A host gets an entry only once it has at least one item, which
    // is why count("h2") can be 0 for a host that the rollout never reached.
    std::map<std::string, std::map<std::string, json>> found;
    for (const auto& [host, result] : fleet::task_results(doc, "Update the firmware"))
        for (const json& item : result.value("results", json::array())) found[host][item.value("item", "")] = item;
    return found;
}

// All files the tests write go to paths built by path(). That includes the playbooks, the
// host_vars files, the record folders and the fetched records.
class FleetPlaybooks : public Fleet {
protected:
    // The drive's log from line `from` on.
    std::vector<std::string> log_since(const Host& h, const std::string& device, size_t from) {
        std::vector<std::string> all = log(h, device);
        return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
                                 : std::vector<std::string>{};
    }
    // Fact gathering is off, so the drive_facts module is the only thing that runs on each host.
    // Its environment and service come from inventory variables, and the task name Facts is the
    // key the test looks up in the results.
    std::string facts_playbook() {
        std::string p = path("facts.yml");
        write_file(p,
                   "- hosts: all\n"
                   "  gather_facts: false\n"
                   "  environment: \"{{ morrowkeep_environment }}\"\n"
                   "  tasks:\n"
                   "    - name: Facts\n"
                   "      morrowkeep.drives.drive_facts:\n"
                   "        service: \"{{ morrowkeep_service }}\"\n");
        return p;
    }
    // Per host: where its records are written, on the host.
    void record_dirs() {
        ::mkdir(path("host_vars").c_str(), 0700);
        for (const Host& h : hosts_)
            write_file(path("host_vars/" + h.name + ".yml"),
                       "morrowkeep_record_dir: " + path("records-on-" + h.name) + "\n");
    }
    // Names the SATA drive and the NVMe drive to erase, sets the confirmation the erase needs, and
    // sends fetched records to a folder on the controller. /dev/sdb and /dev/sdc are left out, so
    // their logs must show nothing changing.
    json erase_vars() const {
        return {{"morrowkeep_erase_devices", {"/dev/sda", "/dev/nvme0"}},
                {"morrowkeep_erase_confirm", true},
                {"morrowkeep_records_dest", path("fetched")}};
    }
};

TEST_F(FleetPlaybooks, FactsComeFromEveryHost) {
    // Only h2's /dev/sdb is marked failing, and the table expects verdict failing, with reasons,
    // for that row alone.
    ctl(hosts_[1], {"set", "/dev/sdb", "smart-verdict=failing"});
    // On h3's /dev/sda, state=1 is what the table expects to see as snapshot state backup instead
    // of ready.
    ctl(hosts_[2], {"set", "/dev/sda", "state=1"});
    json doc;
    ProcessResult r = playbook(facts_playbook(), {}, &doc);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // One row for each drive that the facts must contain. Hosts differ: h2 has rows only for sda
    // and sdb, and h3 only for sda and nvme0.
    struct Expect {
        std::string host, device, interface, serial;
        bool tarvik;
        const char* verdict;
        const char* snapshot_state;  // nullptr: no snapshot facts (another maker's drive)
    } expected[] = {
        {"h1", "/dev/sda", "SATA", "TRV2026A0000h1", true, "passed", "ready"},
        {"h1", "/dev/sdb", "SATA", "GEN480-h1", false, "passed", nullptr},
        {"h1", "/dev/sdc", "SATA", "TRVBYSTANDER-h1", true, "passed", "ready"},
        {"h1", "/dev/nvme0", "NVMe", "TRVN2026B000h1", true, "passed", "ready"},
        {"h2", "/dev/sdb", "SATA", "GEN480-h2", false, "failing", nullptr},
        {"h2", "/dev/sda", "SATA", "TRV2026A0000h2", true, "passed", "ready"},
        {"h3", "/dev/sda", "SATA", "TRV2026A0000h3", true, "passed", "backup"},
        {"h3", "/dev/nvme0", "NVMe", "TRVN2026B000h3", true, "passed", "ready"},
    };
    std::map<std::string, json> facts;
    for (const auto& [host, result] : fleet::task_results(doc, "Facts")) {
        // The default of true makes a result with no changed key fail, so the facts task has to
        // report changed false explicitly.
        EXPECT_FALSE(result.value("changed", true)) << host;
        facts[host] = result["ansible_facts"]["morrowkeep_drives"];
    }
    // Three entries mean that every host reported. For a missing host, facts[e.host] would be
    // null, would yield no drives, and would only surface below as a drive not found.
    ASSERT_EQ(facts.size(), 3u) << r.out;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.host + " " + e.device);
        const json* found = nullptr;
        // If a device appears twice, the last match wins. If none matches, found stays null and
        // the assertion stops the test.
        for (const json& d : facts[e.host])
            if (d.value("device", "") == e.device) found = &d;
        ASSERT_NE(found, nullptr) << facts[e.host].dump(2);
        const json& d = *found;
        EXPECT_EQ(d.value("interface", ""), e.interface);
        EXPECT_EQ(d.value("serial", ""), e.serial);
        // The default is the opposite of the expected value, so a missing key fails instead of
        // passing by accident.
        EXPECT_EQ(d.value("tarvik", !e.tarvik), e.tarvik);
        EXPECT_GT(d.value("capacity_bytes", 0), 0);
        EXPECT_FALSE(d.value("model", "").empty());
        EXPECT_FALSE(d.value("firmware", "").empty());
        EXPECT_EQ(d["health"].value("verdict", ""), e.verdict);
        if (std::string(e.verdict) == "failing") {
            EXPECT_FALSE(d["health"]["reasons"].empty());
        }
        // A null snapshot_state means the snapshot key must be absent altogether, not merely
        // empty.
        if (e.snapshot_state) {
            EXPECT_EQ(d["snapshot"].value("state_name", ""), e.snapshot_state) << d.dump(2);
        } else {
            EXPECT_FALSE(d.contains("snapshot")) << d.dump(2);
        }
    }
    // On h1, only /dev/sda has a by-id name. Every other drive's by_id must compare equal to a
    // null json.
    for (const json& d : facts["h1"])
        EXPECT_EQ(d["by_id"],
                  d["device"] == "/dev/sda" ? json("/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026A0000h1") : json())
            << d.dump(2);
    // Facts change nothing, and another maker's drive gets no vendor command (8Dh) at all.
    for (const Host& h : hosts_)
        for (const std::string& device : kDrives) {
            std::vector<std::string> lines = log(h, device);
            EXPECT_EQ(fleet::changing_commands(lines), std::vector<std::string>{}) << h.name << " " << device;
            // On these hosts /dev/sdb is the other maker's drive, so only its log is searched for
            // the vendor command. The spaces around 8D keep the search from matching inside a
            // longer token.
            if (device != "/dev/sdb") continue;
            for (const std::string& l : lines) EXPECT_EQ(l.find(" 8D "), std::string::npos) << h.name << ": " << l;
        }
}

TEST_F(FleetPlaybooks, RolloutStopsAtTheHostWhoseDriveIsFailingAndLeavesTheRestUntouched) {
    // Another maker's drive of h2 fails: the host's health gate stops the rollout there.
    ctl(hosts_[1], {"set", "/dev/sdb", "smart-verdict=failing"});
    json doc;
    ProcessResult r = playbook(collection_playbook("rolling_firmware_update"), {"-e", rollout_vars().dump()}, &doc);
    // The nonzero status comes from h2's failed gate. The checks below show that h3 never started.
    EXPECT_NE(r.status, 0) << r.out;

    // h1 has already been updated by the time the gate on h2 stops the run.
    auto done = updates(doc);
    ASSERT_EQ(done.count("h1"), 1u) << r.out;
    EXPECT_EQ(done["h1"].size(), 1u) << "only the drive of the image's model";
    const json& h1 = done["h1"]["/dev/sda"];
    EXPECT_TRUE(h1.value("changed", false)) << h1.dump(2);
    // SFP10A05 is the firmware a fresh /dev/sda reports, the same value that check mode later
    // expects to be unchanged.
    EXPECT_EQ(h1.value("firmware_before", ""), "SFP10A05");
    EXPECT_TRUE(h1.value("restart_needed", false)) << "the drive runs the new code after a power cycle";
    EXPECT_EQ(done.count("h2"), 0u);
    EXPECT_EQ(done.count("h3"), 0u);

    // The gate's result names the failing drive and why.
    bool named = false;
    for (const auto& [host, result] : fleet::task_results(doc, "Every drive healthy before the update"))
        if (host == "h2") {
            EXPECT_TRUE(result.value("failed", false));
            // 8 is the service's exit status for a failing drive, the same one that drive_health
            // returns in the module tests.
            EXPECT_EQ(result.value("rc", 0), 8);
            ASSERT_EQ(result["failing"].size(), 1u) << result.dump(2);
            EXPECT_EQ(result["failing"][0].value("device", ""), "/dev/sdb");
            EXPECT_FALSE(result["failing"][0]["reasons"].empty());
            named = true;
        }
    EXPECT_TRUE(named) << r.out;
    // No stats entry for h3 means it received no task at all, not even the gate.
    EXPECT_EQ(doc["stats"].count("h3"), 0u) << "h3 ran nothing";

    EXPECT_FALSE(fleet::changing_commands(log(hosts_[0], "/dev/sda")).empty()) << "h1's drive was updated";
    for (std::string device : {"/dev/sdb", "/dev/sdc", "/dev/nvme0"})
        EXPECT_EQ(fleet::changing_commands(log(hosts_[0], device)), std::vector<std::string>{}) << "h1 " << device;
    for (const std::string& device : kDrives) {
        EXPECT_EQ(fleet::changing_commands(log(hosts_[1], device)), std::vector<std::string>{}) << "h2 " << device;
        // For h3 the whole log must be empty: nothing changing was sent, and nothing was read
        // either.
        EXPECT_EQ(log(hosts_[2], device), std::vector<std::string>{}) << "h3 " << device << " received commands";
    }
}

TEST_F(FleetPlaybooks, RolloutRunTwiceChangesNothingTheSecondTime) {
    json first;
    ProcessResult r = playbook(collection_playbook("rolling_firmware_update"), {"-e", rollout_vars().dump()}, &first);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto done = updates(first);
    for (const Host& h : hosts_) {
        EXPECT_EQ(done[h.name].size(), 1u) << h.name;
        EXPECT_TRUE(done[h.name]["/dev/sda"].value("changed", false)) << h.name;
        // The machines restart: the drives start the new code.
        ctl(h, {"power-cycle", "/dev/sda"});
        EXPECT_EQ(shown(h, "/dev/sda", "firmware"), kNewFirmware) << h.name;
    }
    // Log sizes after the first run and the power cycles, keyed by host name plus device path, so
    // that log_since can cut off everything earlier.
    std::map<std::string, size_t> seen;
    for (const Host& h : hosts_)
        for (const std::string& device : kDrives) seen[h.name + device] = log(h, device).size();

    json second;
    r = playbook(collection_playbook("rolling_firmware_update"), {"-e", rollout_vars().dump()}, &second);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const Host& h : hosts_) {
        // The default of -1 makes a missing stats entry fail instead of reading as zero changes.
        EXPECT_EQ(second["stats"][h.name].value("changed", -1), 0) << h.name << ": " << second["stats"].dump();
        EXPECT_EQ(second["stats"][h.name].value("failures", -1), 0) << h.name;
        // The /dev/sda item must still be there, now with changed false. The default of true fails
        // the check if it is missing.
        EXPECT_FALSE(updates(second)[h.name]["/dev/sda"].value("changed", true)) << h.name;
        for (const std::string& device : kDrives)
            EXPECT_EQ(fleet::changing_commands(log_since(h, device, seen[h.name + device])), std::vector<std::string>{})
                << h.name << " " << device;
    }
}

TEST_F(FleetPlaybooks, CheckModeSendsNoChangingCommand) {
    // The record folders are configured but not created, so if they exist after the run, check
    // mode made them.
    record_dirs();
    struct Case {
        const char* playbook;
        json vars;
        const char* task;  // the task whose results would change the drives
    } cases[] = {
        {"rolling_firmware_update", rollout_vars(), "Update the firmware"},
        {"decommission_erase", erase_vars(), "Erase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playbook);
        json doc;
        // --check is the only difference from a real run; the vars are the same.
        ProcessResult r = playbook(collection_playbook(c.playbook), {"--check", "-e", c.vars.dump()}, &doc);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::set<std::string> would;
        for (const auto& [host, result] : fleet::task_results(doc, c.task))
            for (const json& item : result.value("results", json::array())) {
                // Each item must claim changed and must describe in its would field what it would
                // have done, even though nothing reached the drive.
                EXPECT_TRUE(item.value("changed", false)) << host << ": " << item.dump(2);
                EXPECT_FALSE(item.value("would", "").empty()) << host << ": " << item.dump(2);
                would.insert(host);
            }
        // All three hosts must report items. Nothing unhealthy is set here, so no host is stopped.
        EXPECT_EQ(would.size(), 3u) << r.out;
        for (const Host& h : hosts_) {
            for (const std::string& device : kDrives)
                EXPECT_EQ(fleet::changing_commands(log(h, device)), std::vector<std::string>{})
                    << h.name << " " << device;
            // Firmware still at the fresh value confirms that the image never reached the drive.
            EXPECT_EQ(shown(h, "/dev/sda", "firmware"), "SFP10A05");
            EXPECT_FALSE(std::filesystem::exists(path("records-on-" + h.name)))
                << "check mode made the records' folder";
        }
        EXPECT_FALSE(std::filesystem::exists(path("fetched"))) << "check mode fetched records";
    }
}

TEST_F(FleetPlaybooks, DecommissioningErasureFetchesOneRecordPerDrive) {
    record_dirs();
    for (const Host& h : hosts_) ctl(h, {"set", "/dev/sda", "erase-estimate=2"});
    json vars = erase_vars();
    // The SATA drive by its by-id name, as an inventory would keep it; each host's is its own.
    for (const Host& h : hosts_)
        write_file(path("host_vars/" + h.name + ".yml"),
                   read_file(path("host_vars/" + h.name + ".yml")) +
                       "morrowkeep_erase_devices: [/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026A0000" + h.name +
                       ", /dev/nvme0]\n");
    // Removing the key from the extra vars lets each host's own list in host_vars take effect. If
    // it stayed, extra vars would override host_vars.
    vars.erase("morrowkeep_erase_devices");
    json doc;
    ProcessResult r = playbook(collection_playbook("decommission_erase"), {"-e", vars.dump()}, &doc);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    for (const Host& h : hosts_) {
        SCOPED_TRACE(h.name);
        std::map<std::string, json> records;
        std::string folder = path("fetched/" + h.name);
        // Records are expected under fetched/<host name>, one folder per host.
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << r.out;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // Parsing without exceptions returns a discarded value for bad JSON, so a malformed
            // file fails with its path instead of throwing.
            json record = json::parse(read_file(entry.path()), nullptr, false);
            ASSERT_FALSE(record.is_discarded()) << entry.path();
            // Records are keyed by drive serial. Two records with the same serial would collapse
            // into one and fail the size check.
            records[record["drive"].value("serial", "")] = record;
        }
        ASSERT_EQ(records.size(), 2u) << "one record per drive erased";
        // Serials are built from the host name. For example, h1's SATA drive is TRV2026A0000h1 and
        // its NVMe drive is TRVN2026B000h1.
        const json& sata = records["TRV2026A0000" + h.name];
        const json& nvme = records["TRVN2026B000" + h.name];
        for (const json* record : {&sata, &nvme}) {
            EXPECT_EQ(record->value("outcome", ""), "erased") << record->dump(2);
            EXPECT_EQ(record->value("exit_status", -1), 0);
            EXPECT_EQ(record->value("tool", ""), "morrowkeep-service");
        }
        EXPECT_EQ(sata.value("method", ""), "security-erase") << sata.dump(2);
        EXPECT_EQ(nvme.value("method", ""), "nvme-format") << nvme.dump(2);

        // The erase commands went to the two drives named, and to no other.
        std::string sata_log = lines_of(log(h, "/dev/sda"));
        EXPECT_NE(sata_log.find(" F4 "), std::string::npos) << "SECURITY ERASE UNIT:\n" << sata_log;
        EXPECT_EQ(shown(h, "/dev/sda", "password"), "none") << "the one-time password is gone with the erase";
        EXPECT_NE(lines_of(log(h, "/dev/nvme0")).find("opcode=80"), std::string::npos) << "Format NVM";
        // The two drives left off the erase list must show no changing command.
        for (std::string device : {"/dev/sdb", "/dev/sdc"})
            EXPECT_EQ(fleet::changing_commands(log(h, device)), std::vector<std::string>{}) << device;
    }
}

}  // namespace
