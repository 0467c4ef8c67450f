// SPDX-License-Identifier: Apache-2.0
// The monitoring unit's own command line, run on the simulated machine: without
// MORROWKEEP_DEVICES (the packaged defaults file leaves it commented out) the run covers every
// drive scan finds, by its /dev/disk/by-id name where it has one; a list, where given, wins.
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>

#include "service/exit_status.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;
using namespace service_exit;

class ServiceTimerDiscovery : public ServiceSim {
protected:
    // A machine of its own: every drive is one the run is meant to read.
    void SetUp() override {
        ServiceSim::SetUp();
        ctl({"reset"});
        ctl({"add", "/dev/sdb", "sata"});
        ctl({"set", "/dev/sdb", "serial=TRV2026B00000002", "partitions=0+1024:mounted,1024+1024"});
        ctl({"link", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002", "../../sdb"});
        ctl({"link", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002-part1", "../../sdb1"});
        prom_ = files_.path() + "/morrowkeep.prom";
    }

    // The unit's ExecStart with the simulated program and the test's textfile: what systemd runs.
    std::string exec_start() {
        std::string unit = read_file(MK_SOURCE_DIR "/packaging/systemd/morrowkeep-status.service.in");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(unit, m, std::regex("\nExecStart=([^\n]*)\n"))) << unit;
        std::string line = m[1];
        auto replace = [&](const std::string& from, const std::string& to) {
            size_t at = line.find(from);
            EXPECT_NE(at, std::string::npos) << from << " in " << line;
            if (at != std::string::npos) line.replace(at, from.size(), to);
        };
        replace("@MK_SBINDIR@/morrowkeep-service", MK_SERVICE_SIM_BINARY);
        replace("/var/lib/prometheus/node-exporter/morrowkeep.prom", prom_);
        replace("$$", "$");  // systemd's escape of a dollar sign
        return line;
    }

    // Runs the unit's command with the environment a defaults file holding `defaults` gives.
    ProcessResult run_unit(const std::string& defaults) {
        std::vector<std::string> e = env();
        for (const std::string& line : lines_of(defaults))
            if (!line.empty() && line[0] != '#') {
                std::string entry = line;
                entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
                e.push_back(entry);
            }
        return run_process({"/bin/sh", "-c", exec_start()}, e);
    }

    // The device labels of the textfile's snapshot read series.
    std::set<std::string> devices_reported() {
        std::set<std::string> out;
        std::regex sample("^morrowkeep_snapshot_read_success\\{[^}]*device=\"([^\"]*)\"");
        for (const std::string& line : lines_of(read_file(prom_))) {
            std::smatch m;
            if (std::regex_search(line, m, sample)) out.insert(m[1]);
        }
        return out;
    }

    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    std::string prom_;
};

TEST_F(ServiceTimerDiscovery, WithoutAListTheRunCoversEveryDriveScanFinds) {
    const std::set<std::string> every = {"/dev/sda", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002",
                                         "/dev/nvme0"};
    struct Case {
        const char* what;
        std::string defaults;
        std::set<std::string> devices;
    } cases[] = {
        {"the packaged defaults file", read_file(MK_SOURCE_DIR "/packaging/default/morrowkeep-status"), every},
        {"no defaults file", "", every},
        {"an empty list", "MORROWKEEP_DEVICES=\n", every},
        {"a list", "MORROWKEEP_DEVICES=\"/dev/nvme0\"\n", {"/dev/nvme0"}},
        {"a list of two", "MORROWKEEP_DEVICES=\"/dev/sda /dev/nvme0\"\n", {"/dev/sda", "/dev/nvme0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(prom_.c_str());
        ProcessResult r = run_unit(c.defaults);
        // The simulated drives have the snapshot feature: every record reads.
        EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
        EXPECT_EQ(devices_reported(), c.devices) << read_file(prom_);
    }
}

// udev makes /dev/disk/by-id links for an NVMe controller's namespaces, not for the controller:
// the controller's series carry its namespace's name, which a renumbering at boot leaves alone.
TEST_F(ServiceTimerDiscovery, AnNvmeControllerIsNamedByItsNamespacesByIdLink) {
    const std::string serial_name = "/dev/disk/by-id/nvme-Tarvik_NVMe_SSD_TN1T_TRVN2026B00005678";
    const std::string eui_name = "/dev/disk/by-id/nvme-eui.0025388b71b2c4d1";
    const std::string second_name = "/dev/disk/by-id/nvme-Tarvik_NVMe_SSD_TN1T_TRVN2026B00005678_2";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, target
        std::string nvme_name;
    } cases[] = {
        {"no link: the node", {}, "/dev/nvme0"},
        {"the namespace's link", {{serial_name, "../../nvme0n1"}}, serial_name},
        {"model and serial before the EUI", {{eui_name, "../../nvme0n1"}, {serial_name, "../../nvme0n1"}}, serial_name},
        {"the EUI where it is the only one", {{eui_name, "../../nvme0n1"}}, eui_name},
        {"the first namespace's", {{second_name, "../../nvme0n2"}, {serial_name, "../../nvme0n1"}}, serial_name},
        {"a later namespace's where the first has none", {{second_name, "../../nvme0n2"}}, second_name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl({"set", "/dev/nvme0", "namespaces=1024,1024"});
        for (const auto& [link, target] : c.links) ctl({"link", link, target});
        unlink(prom_.c_str());
        ProcessResult r = run_unit("");
        EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
        EXPECT_EQ(
            devices_reported(),
            (std::set<std::string>{"/dev/sda", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002", c.nvme_name}))
            << read_file(prom_);
        // The controller's identity rides on the info series of that name.
        EXPECT_NE(read_file(prom_).find("morrowkeep_device_info{device=\"" + c.nvme_name + "\",interface=\"nvme\""),
                  std::string::npos)
            << read_file(prom_);
        for (const auto& link : c.links) ctl({"unlink", link.first});
    }
}

TEST_F(ServiceTimerDiscovery, StatusWithoutADeviceReportsEveryDriveAndItsFailures) {
    ctl({"add", "/dev/sdc", "sata"});
    ctl({"set", "/dev/sdc", "serial=TRV2026C00000003", "refuse=open"});
    int status = -1;
    json doc = service_json({"status"}, &status);
    EXPECT_EQ(status, kExitNoDevice);
    EXPECT_EQ(doc.value("discovered", false), true);
    std::vector<std::string> devices;
    for (const json& d : doc["devices"]) devices.push_back(d.value("device", ""));
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/sda", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002",
                                                 "/dev/sdc", "/dev/nvme0"}));
    EXPECT_EQ(doc.value("error", ""), "cannot open /dev/sdc: Permission denied") << doc.dump(2);
    // Reads only: identification, the snapshot receive command (ATA 8Dh, NVMe EEh) and the health reads.
    for (const char* node : {"/dev/sda", "/dev/sdb", "/dev/nvme0"}) {
        std::vector<std::string> lines = log(node);
        EXPECT_FALSE(lines.empty()) << node;
        for (const std::string& l : lines) {
            bool identify = only_identification({l});
            bool receive = l.compare(0, 4, "ata ") == 0 ? l.size() > 33 && l.substr(31, 2) == "8D"
                                                        : l.find("opcode=EE") != std::string::npos;
            EXPECT_TRUE(identify || receive || health_read(l)) << node << " received: " << l;
        }
    }
}

}  // namespace
