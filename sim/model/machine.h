// The simulated machine: drives behind device nodes, a virtual clock and the host events that
// the utility asks for (sync, setuid, reboot), recorded and never executed. Its state can be kept
// in a folder so that one run of morrowkeep-sim sees what the previous run did.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/model/keys.h"

namespace sim {

enum class Kind { Sata, Nvme };

const char* kind_name(Kind kind);

struct Drive {
    std::string path;
    Kind kind = Kind::Sata;
    // Larger state (storage area, flash, program RAM...), kept in files of their own.
    std::map<std::string, std::vector<uint8_t>> blobs;
    std::vector<std::string> dirty_blobs;
    // Every command the drive received since reset, one line each.
    std::vector<std::string> log;
    // The controller's register file (address, value); a restart empties it.
    std::map<uint32_t, uint32_t> registers;

    // The drive's state, one value per key (keys.h), as morrowkeep-simctl sets and shows it. A key
    // that this kind of drive does not have aborts the program: it is a fault of the model, and
    // must not read as empty or 0.
    bool has(Key key) const;
    const std::string& get(Key key) const;
    long long num(Key key) const;
    bool flag(Key key) const { return get(key) == "1"; }
    void set(Key key, const std::string& value);
    void set_num(Key key, long long value);
    // Back to the value of a fresh drive.
    void reset(Key key);
    // True when `name` is in the comma list held by `key` (fail, refuse, timeout, corrupt).
    bool listed(Key key, const std::string& name) const;

    // The same by name, for morrowkeep-simctl and tests; an unknown name aborts as well.
    const std::string& get(const std::string& name) const;
    long long num(const std::string& name) const;
    void set(const std::string& name, const std::string& value);
    void set_num(const std::string& name, long long value);

    // A copy with the path, the kind and only the given keys: reading any other aborts.
    Drive only(const std::vector<Key>& keys) const;

    // A blob for writing: marks it to be saved.
    std::vector<uint8_t>& blob(const std::string& name);
    const std::vector<uint8_t>* find_blob(const std::string& name) const;

private:
    friend class Machine;
    size_t held(Key key) const;
    std::array<std::string, kKeyCount> values_;
    std::array<bool, kKeyCount> holds_{};
};

// What a device node opens: a drive itself, one of a SATA drive's partitions, or one of an NVMe
// drive's namespaces (the drive itself is then the controller).
struct Node {
    Drive* drive = nullptr;
    int partition = 0;  // 1, 2...: the partition's number
    unsigned nsid = 0;  // 1, 2...: the namespace's id
};

struct HostEvents {
    long long reboots = 0;
    long long syncs = 0;
    long long setuid = 0;
    long long slept = 0;
};

class Machine {
public:
    Machine();

    // A fresh machine with /dev/sda (SATA) and /dev/nvme0 (NVMe); clears host events, logs and
    // links.
    void reset();
    Drive& add(const std::string& path, Kind kind);
    bool remove(const std::string& path);
    Drive* find(const std::string& path);
    // The node at `path`: a drive's own, else a partition or namespace node of a drive that has
    // them (partitions=, namespaces=). Symlinks are not followed.
    bool node(const std::string& path, Node* out);
    // Moves a drive to another node, as a drive that re-appears after a restart may do. The Drive
    // object stays where it is, so a command handler may move its own drive.
    bool rename(const std::string& from, const std::string& to);

    // Open descriptors on simulated nodes; `flags` as given to open (O_DIRECT is what matters).
    int open(const std::string& path, int flags = 0);
    int close(int fd);
    Drive* by_fd(int fd);
    // The node an open descriptor is on; drive nullptr when the descriptor is not open.
    Node node_by_fd(int fd);
    // How many descriptors are open on simulated nodes.
    size_t open_count() const { return files_.size(); }
    off_t& offset(int fd);
    // The descriptor's status flags (fcntl F_GETFL / F_SETFL).
    int& flags(int fd);
    // A write error of a write that went through the page cache: the next fsync reports it.
    int& pending_error(int fd);

    // Virtual clock: starts at a fixed or the real time; sleeping advances it at once.
    time_t now() const { return clock_; }
    void set_clock(time_t t) { clock_ = t; }

    HostEvents host;
    std::map<std::string, Drive> drives;
    // Symlinks as udev makes them (/dev/disk/by-id/...): the link's path and its target, which is
    // absolute or relative to the link's folder.
    std::map<std::string, std::string> links;
    // Called with each command a drive receives, once it is logged: lets a test see what the
    // program had done by then. Not saved, not cleared by reset().
    std::function<void(const Drive&)> on_command;

    // Persistence. An empty folder name keeps the machine in memory only.
    bool load(const std::string& dir, std::string* error);
    bool save(std::string* error);
    const std::string& dir() const { return dir_; }

private:
    struct OpenFile {
        std::string path;
        off_t offset = 0;
        int flags = 0;
        int pending_error = 0;
    };
    std::map<int, OpenFile> files_;
    int next_fd_ = 100;
    time_t clock_ = 0;
    std::string dir_;
    std::map<std::string, size_t> saved_log_lines_;
    // What the small state files hold, as last read or written: a save after each command
    // rewrites only the files that changed (a replacing rename makes the file system write the
    // data out at once).
    std::map<std::string, std::string> on_disk_;
    bool replace_if_changed(const std::string& file, const std::string& text);
    bool read_state_lines(const std::string& file, std::vector<std::string>* lines);
};

// The machine that the simulated OS seam and morrowkeep-simctl work on.
Machine& machine();

// Folder named by MORROWKEEP_SIM_DIR, or the default.
std::string state_dir_from_env();
// Start of the virtual clock: MORROWKEEP_SIM_CLOCK ("YYYY-MM-DD hh:mm:ss", local time) or now.
bool clock_from_env(time_t* out, std::string* error);
// Parses "YYYY-MM-DD hh:mm:ss" as local time.
bool parse_local_time(const std::string& text, time_t* out);
// Loads the machine from the folder; a folder without state gets a fresh machine.
bool open_machine(const std::string& dir, std::string* error);

}  // namespace sim
