/*
 * Builds and installs the collection into each test's temporary folder and runs Ansible programs
 * with an environment that points only there. Each run writes its output to files in that folder,
 * and a callback writes results to results.json. playbook and module delete results.json before
 * each run and parse it afterwards; task_results splits it into per-host results. Fleet::SetUp
 * calls Collection::SetUp first, then prepares three simulated machines and an inventory for them.
 * reads_only and changing_commands sort a simulated drive's command log into reads and commands
 * that change something.
 */
#include "fleet_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "firmware_image_fixture.h"
#include "support/files.h"

namespace fleet {

using nlohmann::json;

// PATH entries are tried in order, and the first executable match wins. An unset PATH falls back
// to /usr/bin:/bin, and an empty entry means the current folder. Example: "/opt/bin::/usr/bin"
// tries /opt/bin/NAME, ./NAME, then /usr/bin/NAME.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string ansible_missing() {
    // All five programs are needed; the first one missing, in this order, is reported.
    for (const char* program : {"ansible-galaxy", "ansible-doc", "ansible-playbook", "ansible", "ansible-test"})
        if (find_program(program).empty())
            return std::string(program) + " is not installed (Debian's ansible-core: tools/install-deps.sh check)";
    return "";
}

ProcessResult run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& folder, const std::string& cwd) {
    // A name containing a slash is used as is. A name not found in PATH is passed through
    // unchanged, and exec's failure message lands in tool.err.
    std::string program = argv.at(0).find('/') == std::string::npos ? find_program(argv[0]) : argv[0];
    // The script takes out, err and cwd as $1 to $3, shifts them away, and changes into cwd, or
    // "." when it is empty. It then execs the tool with both streams sent to files. Example:
    // {"ansible-doc","x"} becomes sh -c SCRIPT sh F/tool.out F/tool.err "" /path/ansible-doc x.
    std::vector<std::string> shell = {"/bin/sh",
                                      "-c",
                                      R"(out=$1 err=$2 cwd=$3; shift 3; cd "${cwd:-.}" && exec "$@" >"$out" 2>"$err")",
                                      "sh",
                                      folder + "/tool.out",
                                      folder + "/tool.err",
                                      cwd,
                                      program.empty() ? argv[0] : program};
    shell.insert(shell.end(), argv.begin() + 1, argv.end());
    ProcessResult r = run_process(shell, env);
    // Each call overwrites tool.out and tool.err, so calls sharing a folder must not overlap. err
    // is appended to whatever run_process caught from the shell itself.
    r.out = read_file(folder + "/tool.out");
    r.err += read_file(folder + "/tool.err");
    return r;
}

const std::vector<std::string>& module_names() {
    // Tests iterate modules in this fixed order.
    static const std::vector<std::string> names = {"drive_facts", "drive_health", "drive_erase", "drive_firmware"};
    return names;
}

void Collection::SetUp() {
    std::string missing = ansible_missing();
    // GTEST_SKIP only returns from this function, which is why Fleet::SetUp checks IsSkipped
    // afterwards.
    if (!missing.empty()) GTEST_SKIP() << missing;
    // ANSIBLE_CONFIG points at this empty file, so no configuration file elsewhere on the machine
    // is read.
    write_file(path("ansible.cfg"), "");
    ::mkdir(path("build").c_str(), 0700);
    build_ = run_tool({"ansible-galaxy", "collection", "build", MK_COLLECTION_DIR, "--output-path", path("build")},
                      ansible_env(), dir_.path());
    ASSERT_EQ(build_.status, 0) << build_.out << build_.err;
    // If the build wrote any other file name, the existence check below stops the setup.
    tarball_ = path("build/morrowkeep-drives-1.1.0.tar.gz");
    ASSERT_TRUE(path_exists(tarball_)) << build_.out;
    install_ = run_tool({"ansible-galaxy", "collection", "install", tarball_, "-p", path("collections")}, ansible_env(),
                        dir_.path());
    ASSERT_EQ(install_.status, 0) << install_.out << install_.err;
    // The layout ansible-galaxy creates under the -p folder.
    installed_ = path("collections/ansible_collections/morrowkeep/drives");
}

// All of Ansible's state stays under the test's folder. The results_file callback writes
// results.json, which playbook and module read back.
std::vector<std::string> Collection::ansible_env() const {
    return {"ANSIBLE_CONFIG=" + path("ansible.cfg"),
            "ANSIBLE_COLLECTIONS_PATH=" + path("collections"),
            "ANSIBLE_LOCAL_TEMP=" + path("ansible-tmp"),
            "ANSIBLE_REMOTE_TEMP=" + path("ansible-tmp"),
            "ANSIBLE_HOME=" + path("ansible-home"),
            "ANSIBLE_CALLBACK_PLUGINS=" + std::string(MK_ANSIBLE_TEST_DIR) + "/callback_plugins",
            "ANSIBLE_CALLBACKS_ENABLED=results_file",
            "ANSIBLE_LOAD_CALLBACK_PLUGINS=1",
            "MORROWKEEP_RESULTS_FILE=" + path("results.json"),
            "ANSIBLE_NOCOLOR=1",
            "ANSIBLE_RETRY_FILES_ENABLED=0",
            "ANSIBLE_HOST_KEY_CHECKING=0",
            "ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3",
            "ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=0",
            "LC_ALL=C.UTF-8"};
}

ProcessResult Collection::ansible(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                  const std::string& cwd) {
    std::vector<std::string> env = ansible_env();
    // extra_env is appended after the defaults.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run_tool(argv, env, dir_.path(), cwd);
}

void Fleet::SetUp() {
    Collection::SetUp();
    // Collection::SetUp's skip or fatal ASSERT only returns from that function; this check stops
    // the fleet from being built on top.
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<uint8_t> image = fwtest::build_image(fwtest::ImageShape{});
    image_ = path("FW.BIN");
    write_file(image_, std::string(image.begin(), image.end()));
    config_ = path("service.conf");
    write_file(config_,
               "[vendor]\nunlock-key=5A3C0F1E77\n[firmware]\nnew-firmware=" + std::string(kNewFirmware) + "\n");
    ::chmod(config_.c_str(), 0600);

    // All hosts share the local connection and the service path. Each host added below gets its
    // own simulator folder and TZ under morrowkeep_environment.
    std::string inventory =
        "all:\n"
        "  vars:\n"
        "    ansible_connection: local\n"
        "    morrowkeep_service: " +
        std::string(MK_SERVICE_SIM_BINARY) + "\n  hosts:\n";
    for (const char* name : {"h1", "h2", "h3"}) {
        Host h{name, path(std::string("sim-") + name)};
        ::mkdir(h.sim_dir.c_str(), 0700);
        prepare_machine(h);
        // For h1 this adds "    h1:\n      morrowkeep_environment:\n        MORROWKEEP_SIM_DIR:
        // DIR/sim-h1\n        TZ: UTC".
        inventory += "    " + h.name + ":\n      morrowkeep_environment:\n        MORROWKEEP_SIM_DIR: " + h.sim_dir +
                     "\n        TZ: UTC\n";
        hosts_.push_back(h);
    }
    inventory_ = path("inventory.yml");
    write_file(inventory_, inventory);
}

void Fleet::prepare_machine(const Host& h) {
    // Reset comes first so each machine starts from the simulator's default state. Serials end in
    // the host name so they differ across hosts; e.g. h2's /dev/sda serial ends in "h2".
    ctl(h, {"reset"});
    std::string serial = "TRV2026A0000" + h.name;
    ctl(h, {"set", "/dev/sda", "serial=" + serial});
    ctl(h, {"link", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_" + serial, "../../sda"});
    ctl(h, {"set", "/dev/nvme0", "serial=TRVN2026B000" + h.name});
    // A drive must be added before its fields can be set.
    ctl(h, {"add", "/dev/sdb", "sata"});
    ctl(h, {"set", "/dev/sdb", "model=Generic SSD 480", "firmware=GX1.02", "serial=GEN480-" + h.name});
    ctl(h, {"add", "/dev/sdc", "sata"});
    ctl(h, {"set", "/dev/sdc", "model=Tarvik SSD beside", "serial=TRVBYSTANDER-" + h.name});
}

std::vector<std::string> Fleet::sim_env(const Host& h) const { return {"MORROWKEEP_SIM_DIR=" + h.sim_dir, "TZ=UTC"}; }

std::string Fleet::ctl(const Host& h, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {MK_SIMCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_process(argv, sim_env(h));
    // A nonzero status is recorded as a failure naming the host and subcommand, and the output is
    // still returned.
    EXPECT_EQ(r.status, 0) << h.name << ": simctl " << args.at(0) << ": " << r.err;
    return r.out;
}

std::vector<std::string> Fleet::log(const Host& h, const std::string& device) {
    std::vector<std::string> lines;
    std::stringstream text(ctl(h, {"log", device}));
    std::string line;
    // Blank lines are dropped, so an empty log gives an empty vector.
    while (std::getline(text, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string Fleet::shown(const Host& h, const std::string& device, const std::string& key) {
    std::stringstream text(ctl(h, {"show", device}));
    std::string line;
    while (std::getline(text, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    // A missing key records a failure and yields an empty string.
    ADD_FAILURE() << "no " << key << " shown for " << device;
    return "";
}

ProcessResult Fleet::playbook(const std::string& playbook, const std::vector<std::string>& args, json* doc) {
    std::vector<std::string> argv = {"ansible-playbook", "-i", inventory_, playbook};
    argv.insert(argv.end(), args.begin(), args.end());
    // Removed before the run so a results file from an earlier run cannot be read as this one's.
    std::filesystem::remove(path("results.json"));
    ProcessResult r = ansible(argv);
    *doc = json::parse(path_exists(path("results.json")) ? read_file(path("results.json")) : "", nullptr, false);
    EXPECT_FALSE(doc->is_discarded()) << "ansible-playbook wrote no results:\n" << r.out << r.err;
    return r;
}

std::string Fleet::collection_playbook(const std::string& name) const { return "morrowkeep.drives." + name; }

ProcessResult Fleet::module(const std::string& host, const std::string& name, const json& args, json* result,
                            const std::vector<std::string>& extra) {
    // The host's environment, as a play gives it: ad hoc runs take it from the command line.
    const Host* h = nullptr;
    // An unknown host leaves h null, and the module then runs without the sim environment.
    for (const Host& candidate : hosts_)
        if (candidate.name == host) h = &candidate;
    std::vector<std::string> argv = {"ansible", host,       "-i", inventory_, "-m", "morrowkeep.drives." + name,
                                     "-a",      args.dump()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::filesystem::remove(path("results.json"));
    ProcessResult r = ansible(argv, h ? sim_env(*h) : std::vector<std::string>{});
    json doc = json::parse(path_exists(path("results.json")) ? read_file(path("results.json")) : "", nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "ansible wrote no results:\n" << r.out << r.err;
    std::vector<std::pair<std::string, json>> results;
    // An empty task name takes every task; an ad hoc run against one host yields at most that
    // host's single result.
    if (!doc.is_discarded()) results = task_results(doc, "");
    *result = results.empty() ? json::object() : results.front().second;
    return r;
}

json Fleet::rollout_vars() const {
    return {{"morrowkeep_firmware_image", image_},
            {"morrowkeep_firmware_version", kNewFirmware},
            {"morrowkeep_firmware_config", config_},
            {"morrowkeep_firmware_model", "Tarvik SSD TS"}};
}

namespace {

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::stringstream in(line);
    std::string word;
    while (in >> word) w.push_back(word);
    return w;
}

}  // namespace

bool reads_only(const std::string& line) {
    std::vector<std::string> w = words(line);
    // A line of fewer than two words cannot name a command.
    if (w.size() < 2) return false;
    if (w[0] == "nvme") {
        // Identify, Get Log Page, the snapshot receive.
        return w[1] == "opcode=06" || w[1] == "opcode=02" || w[1] == "opcode=EE";
    }
    if (w[0] != "ata") return false;
    // The ATA command register: byte 9 of the 12-byte form, byte 14 of the 16-byte form.
    size_t at = w[1] == "A1" ? 1 + 9 : w[1] == "85" ? 1 + 14 : 0;
    size_t features = w[1] == "A1" ? 1 + 3 : 1 + 4;
    // A line too short to hold the command byte counts as changing. Because at exceeds features,
    // w[features] below is within range.
    if (!at || w.size() <= at) return false;
    const std::string& command = w[at];
    if (command == "EC" || command == "8D" || command == "2F") return true;
    // SMART READ DATA, READ THRESHOLDS, RETURN STATUS, READ LOG (the self-test and error logs).
    return command == "B0" &&
           (w[features] == "D0" || w[features] == "D1" || w[features] == "DA" || w[features] == "D5");
}

std::vector<std::string> changing_commands(const std::vector<std::string>& lines) {
    std::vector<std::string> changing;
    // Keeps the log's order.
    for (const std::string& l : lines)
        if (!reads_only(l)) changing.push_back(l);
    return changing;
}

std::vector<std::pair<std::string, json>> task_results(const json& doc, const std::string& task) {
    std::vector<std::pair<std::string, json>> results;
    // Missing plays, tasks or hosts keys read as empty, so partial results yield fewer entries
    // instead of throwing.
    for (const json& play : doc.value("plays", json::array()))
        for (const json& t : play.value("tasks", json::array())) {
            if (!task.empty() && t["task"].value("name", "") != task) continue;
            // Named: items() refers to the object it iterates.
            json hosts = t.value("hosts", json::object());
            for (const auto& [host, result] : hosts.items()) results.emplace_back(host, result);
        }
    return results;
}

}  // namespace fleet
