// The collection morrowkeep.drives built and installed with ansible-galaxy into a temporary folder,
// and a fleet of simulated machines it manages with ansible-playbook on the local connection.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace fleet {

// Where a program is in PATH; empty when it is not there.
std::string find_program(const std::string& name);

// Why the Ansible tests cannot run here (ansible-core missing); empty when they can.
std::string ansible_missing();

// Runs `argv` in `cwd` (empty: the test's own) with its output into files in `folder`: Ansible's
// JSON callback prints nothing for longer than a pipe reader waits. argv[0] is looked up in PATH.
ProcessResult run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& folder, const std::string& cwd = "");

// The four modules, as ansible-doc names them.
const std::vector<std::string>& module_names();

// A temporary folder holding the collection's tarball, built from the source tree, and the
// collection installed from it (ANSIBLE_COLLECTIONS_PATH), with an empty Ansible configuration.
class Collection : public ::testing::Test {
protected:
    void SetUp() override;

    // The environment every Ansible program runs with: the installed collection, no configuration
    // of this machine's, every result written to results.json (callback_plugins/results_file.py),
    // Ansible's own files in the test's folder.
    std::vector<std::string> ansible_env() const;
    ProcessResult ansible(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                          const std::string& cwd = "");

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    TempDir dir_;
    std::string tarball_;    // the built collection
    std::string installed_;  // .../ansible_collections/morrowkeep/drives
    ProcessResult build_, install_;
};

// One simulated machine of the fleet: its own MORROWKEEP_SIM_DIR.
struct Host {
    std::string name;
    std::string sim_dir;
};

// Three simulated machines, each holding the drive a play changes (/dev/sda, a Tarvik SATA drive of
// model "Tarvik SSD TS512" with a by-id name), a Tarvik NVMe drive (/dev/nvme0), a bystander of
// another Tarvik model (/dev/sdc) and another maker's drive (/dev/sdb). The inventory names them
// h1, h2, h3 and points the modules at morrowkeep-service-sim.
class Fleet : public Collection {
protected:
    void SetUp() override;

    // A fresh machine for the host: the four drives, the by-id name of /dev/sda.
    void prepare_machine(const Host& h);
    std::vector<std::string> sim_env(const Host& h) const;
    // Runs morrowkeep-simctl on a host's machine; a failure stops the test.
    std::string ctl(const Host& h, const std::vector<std::string>& args);
    // A drive's command log since reset, one command a line.
    std::vector<std::string> log(const Host& h, const std::string& device);
    // The value of KEY in `show`.
    std::string shown(const Host& h, const std::string& device, const std::string& key);

    // ansible-playbook PLAYBOOK -i INVENTORY ARGS; its results in *doc.
    ProcessResult playbook(const std::string& playbook, const std::vector<std::string>& args, nlohmann::json* doc);
    // A playbook of the collection, by its name (rolling_firmware_update, decommission_erase).
    std::string collection_playbook(const std::string& name) const;
    // ansible HOST -m morrowkeep.drives.MODULE -a ARGS (JSON); the host's result in *result.
    ProcessResult module(const std::string& host, const std::string& name, const nlohmann::json& args,
                         nlohmann::json* result, const std::vector<std::string>& extra = {});

    // The extra variables a rollout to SFP10A06 runs with.
    nlohmann::json rollout_vars() const;

    std::vector<Host> hosts_;
    std::string inventory_, image_, config_;
    static constexpr const char* kNewFirmware = "SFP10A06";
};

// True for a command that reads and changes nothing: IDENTIFY DEVICE, the SMART reads, the
// snapshot receive (ATA 8Dh), NVMe Identify and Get Log Page, SANITIZE STATUS.
bool reads_only(const std::string& log_line);
// The lines of `lines` that are not reads.
std::vector<std::string> changing_commands(const std::vector<std::string>& lines);

// The results of task `task` (every task when empty) of every play of a run's results, by host.
std::vector<std::pair<std::string, nlohmann::json>> task_results(const nlohmann::json& doc, const std::string& task);

}  // namespace fleet
