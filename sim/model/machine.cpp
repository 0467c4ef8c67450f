/*
 * Implements the per-drive key store, the machine's drive map, device-node lookup and descriptor
 * table, and the saving and loading of the whole machine in a folder. A Drive keeps one string per
 * key in values_, and holds_ marks the keys its kind has; add fills both from every feature's
 * KeySpec for that kind, and any access to a key not held aborts through held. Machine maps paths
 * to drives, resolves partition and namespace nodes back to their drive, and numbers descriptors
 * from next_fd_. save writes a folder per drive plus the drives, host and links files, skipping
 * small files whose text matches on_disk_; load reads that layout back.
 */
#include "sim/model/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "sim/model/features.h"
#include "sim/model/storage.h"

namespace sim {

const char* kind_name(Kind kind) { return kind == Kind::Sata ? "sata" : "nvme"; }

namespace {

// Shared by held, reset and key_named: it prints the drive's kind and the key's name before
// aborting.
[[noreturn]] void no_such_key(const Drive& d, const std::string& name) {
    std::fprintf(stderr, "morrowkeep-sim: a %s drive has no key %s\n", kind_name(d.kind), name.c_str());
    std::abort();
}

// An unknown name aborts here; a known name that this drive's kind lacks is caught later, by held.
Key key_named(const Drive& d, const std::string& name) {
    Key key;
    if (!key_of(name.c_str(), &key)) no_such_key(d, name);
    return key;
}

// Examples: "0x1F" gives 31, "010" gives 10, "" gives 0, and "12abc" gives 12 because strtoll
// stops at the first non-digit; "0x" alone is not longer than 2, so it is read as decimal and
// gives 0.
long long number(const std::string& v) {
    // Decimal, or hex after 0x; a leading zero does not make a number octal.
    bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    return v.empty() ? 0 : std::strtoll(v.c_str(), nullptr, hex ? 16 : 10);
}

}  // namespace

// Both a key outside the table and a key not held abort; the first is reported as "?" rather than
// by name.
size_t Drive::held(Key key) const {
    size_t i = key_index(key);
    if (i >= kKeyCount || !holds_[i]) no_such_key(*this, i < kKeyCount ? key_name(key) : "?");
    return i;
}

// Unlike held, has never aborts, so only and load use it to skip keys.
bool Drive::has(Key key) const { return key_index(key) < kKeyCount && holds_[key_index(key)]; }
const std::string& Drive::get(Key key) const { return values_[held(key)]; }
long long Drive::num(Key key) const { return number(get(key)); }
void Drive::set(Key key, const std::string& value) { values_[held(key)] = value; }
// Stored as decimal text, so num reads it back through the base-10 path of number.
void Drive::set_num(Key key, long long value) { set(key, std::to_string(value)); }

// Blobs, the log and registers are not copied; a listed key that this drive does not hold stays
// unheld in the copy.
Drive Drive::only(const std::vector<Key>& keys) const {
    Drive copy;
    copy.path = path;
    copy.kind = kind;
    for (Key key : keys)
        if (has(key)) {
            size_t i = key_index(key);
            copy.values_[i] = values_[i];
            copy.holds_[i] = true;
        }
    return copy;
}

// Looks the key's spec up by name and by this drive's kind; a key with no spec for the kind
// aborts, and set aborts on a key the drive does not hold.
void Drive::reset(Key key) {
    const KeySpec* spec = find_key(key_name(key), kind);
    if (!spec) no_such_key(*this, key_name(key));
    set(key, spec->initial);
}

// Example: a value of "a,bb" gives true for "bb" and false for "b"; an empty value yields no
// items, so the answer is false.
bool Drive::listed(Key key, const std::string& name) const {
    std::stringstream list(get(key));
    std::string item;
    while (std::getline(list, item, ','))
        if (item == name) return true;
    return false;
}

const std::string& Drive::get(const std::string& name) const { return get(key_named(*this, name)); }
long long Drive::num(const std::string& name) const { return num(key_named(*this, name)); }
void Drive::set(const std::string& name, const std::string& value) { set(key_named(*this, name), value); }
void Drive::set_num(const std::string& name, long long value) { set_num(key_named(*this, name), value); }

// The name joins dirty_blobs at most once, and a missing blob is created empty; save writes every
// dirty blob, then clears the list.
std::vector<uint8_t>& Drive::blob(const std::string& name) {
    bool known = false;
    for (const auto& d : dirty_blobs) known = known || d == name;
    if (!known) dirty_blobs.push_back(name);
    return blobs[name];
}

// Unlike blob, this never creates an entry and never marks one for saving.
const std::vector<uint8_t>* Drive::find_blob(const std::string& name) const {
    auto it = blobs.find(name);
    return it == blobs.end() ? nullptr : &it->second;
}

// The clock starts at the real time; reset and load leave it as it is.
Machine::Machine() { clock_ = ::time(nullptr); }

// The folder, the cached file texts and on_command stay as they are, so the next save rewrites
// only the files whose text differs.
void Machine::reset() {
    drives.clear();
    files_.clear();
    links.clear();
    host = HostEvents{};
    add("/dev/sda", Kind::Sata);
    add("/dev/nvme0", Kind::Nvme);
}

// A drive already at `path` is replaced whole. Erasing the saved log count makes the next save
// truncate the log file and rewrite it, unless load sets the count after reading the log back.
Drive& Machine::add(const std::string& path, Kind kind) {
    Drive d;
    d.path = path;
    d.kind = kind;
    unsigned bit = kind == Kind::Sata ? kSata : kNvme;
    for (const Feature& f : features())
        for (const KeySpec& k : f.keys)
            if (k.kinds & bit) {
                d.values_[key_index(k.key)] = k.initial;
                d.holds_[key_index(k.key)] = true;
            }
    drives[path] = d;
    saved_log_lines_.erase(path);
    return drives[path];
}

// Only the in-memory drive goes; its folder stays on disk, but the next save leaves it out of the
// drives list, so a later load skips it.
bool Machine::remove(const std::string& path) {
    saved_log_lines_.erase(path);
    return drives.erase(path) > 0;
}

Drive* Machine::find(const std::string& path) {
    auto it = drives.find(path);
    return it == drives.end() ? nullptr : &it->second;
}

// Fails when `from` is absent or `to` is taken. Every blob is marked dirty and both log counts are
// dropped, because the folder name follows the path: the next save writes the blobs and the whole
// log into the new folder.
bool Machine::rename(const std::string& from, const std::string& to) {
    auto it = drives.find(from);
    if (it == drives.end() || drives.count(to)) return false;
    // The node moves, the drive object stays: a command handler may move the drive it serves.
    auto node = drives.extract(it);
    node.key() = to;
    Drive& d = node.mapped();
    d.path = to;
    for (const auto& b : d.blobs) d.dirty_blobs.push_back(b.first);
    drives.insert(std::move(node));
    saved_log_lines_.erase(from);
    saved_log_lines_.erase(to);
    return true;
}

// `out` is reset first, so a failed lookup leaves drive nullptr. An exact drive path wins;
// otherwise each drive whose path is a prefix of `path` compares the node names of its partitions
// or namespaces, numbered from 1.
bool Machine::node(const std::string& path, Node* out) {
    *out = Node{};
    if (Drive* d = find(path)) {
        out->drive = d;
        return true;
    }
    for (auto& [drive_path, d] : drives) {
        if (path.compare(0, drive_path.size(), drive_path) != 0) continue;
        if (d.kind == Kind::Sata) {
            size_t count = partitions(d).size();
            for (size_t i = 1; i <= count; ++i)
                if (partition_node(drive_path, static_cast<int>(i)) == path) {
                    out->drive = &d;
                    out->partition = static_cast<int>(i);
                    return true;
                }
        } else {
            // An empty Namespaces value counts as no namespaces, and namespace_sizes is then not
            // called.
            size_t count = d.get(Key::Namespaces).empty() ? 0 : namespace_sizes(d).size();
            for (size_t i = 1; i <= count; ++i)
                if (namespace_node(drive_path, static_cast<unsigned>(i)) == path) {
                    out->drive = &d;
                    out->nsid = static_cast<unsigned>(i);
                    return true;
                }
        }
    }
    return false;
}

// The node is resolved again from the stored path on each call, so a descriptor whose path no
// longer names a node gives drive nullptr.
Node Machine::node_by_fd(int fd) {
    Node n;
    auto it = files_.find(fd);
    if (it != files_.end()) node(it->second.path, &n);
    return n;
}

// Returns -1 when no node exists at `path`. Numbers start at 100 and only increase, so a closed
// descriptor's number is never handed out again; offset and pending error start at 0.
int Machine::open(const std::string& path, int flags) {
    Node n;
    if (!node(path, &n)) return -1;
    int fd = next_fd_++;
    files_[fd] = OpenFile{path, 0, flags, 0};
    return fd;
}

// 0 when the descriptor was open, -1 otherwise.
int Machine::close(int fd) { return files_.erase(fd) ? 0 : -1; }

Drive* Machine::by_fd(int fd) { return node_by_fd(fd).drive; }

// at() throws std::out_of_range for a descriptor that is not open.
off_t& Machine::offset(int fd) { return files_.at(fd).offset; }
int& Machine::flags(int fd) { return files_.at(fd).flags; }
int& Machine::pending_error(int fd) { return files_.at(fd).pending_error; }

// A function-local static: one machine per process, built on the first call.
Machine& machine() {
    static Machine m;
    return m;
}

// ---- persistence --------------------------------------------------------------------------

namespace {

// Example: "/dev/nvme0" in folder D becomes D + "/drive_dev_nvme0".
std::string drive_folder(const std::string& dir, const std::string& path) {
    std::string name = path;
    for (char& c : name)
        if (c == '/') c = '_';
    return dir + "/drive" + name;
}

// An existing folder counts as success; only the last level is created, so the parent must exist.
bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Appends to `lines`; a file that cannot be opened returns false and leaves them as they were.
bool read_lines(const std::string& file, std::vector<std::string>* lines) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    return true;
}

// A blob whole, in one read: the storage area's blob holds every sector written, megabytes for
// some tests, and each program start loads it.
std::vector<uint8_t> read_blob(const std::string& file) {
    // A missing or empty file gives an empty blob; the final resize keeps only the bytes actually
    // read.
    std::vector<uint8_t> bytes;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0) return bytes;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// The text goes to a ".new" file, which rename then moves over `file`, so the old file is replaced
// in one step.
bool write_file(const std::string& file, const std::string& text) {
    std::string tmp = file + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    return ::rename(tmp.c_str(), file.c_str()) == 0;
}

// Splits at the first '=': "a=b=c" gives key "a" and value "b=c".
bool split_kv(const std::string& line, std::string* key, std::string* value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *key = line.substr(0, eq);
    *value = line.substr(eq + 1);
    return true;
}

}  // namespace

// The cache entry is erased before writing, so a failed write leaves nothing cached and the next
// save tries again.
bool Machine::replace_if_changed(const std::string& file, const std::string& text) {
    auto known = on_disk_.find(file);
    if (known != on_disk_.end() && known->second == text) return true;
    on_disk_.erase(file);
    if (!write_file(file, text)) return false;
    on_disk_[file] = text;
    return true;
}

// Caches the text of only the lines this call appended, each ending in "\n" as save builds it:
// "a=1" and "b=2" become "a=1\nb=2\n", so an unchanged file is not rewritten.
bool Machine::read_state_lines(const std::string& file, std::vector<std::string>* lines) {
    size_t first = lines->size();
    if (!read_lines(file, lines)) return false;
    std::string text;
    for (size_t i = first; i < lines->size(); ++i) text += (*lines)[i] + "\n";
    on_disk_[file] = text;
    return true;
}

// dir_ is set before anything is read, even when the load fails, so a later save writes into this
// folder; open_machine depends on this. Lines without both a path and a kind are skipped, and any
// kind word but "nvme" makes a SATA drive.
bool Machine::load(const std::string& dir, std::string* error) {
    dir_ = dir;
    drives.clear();
    files_.clear();
    saved_log_lines_.clear();
    on_disk_.clear();
    host = HostEvents{};
    std::vector<std::string> list;
    if (!read_state_lines(dir + "/drives", &list)) {
        *error = "no simulated machine in " + dir;
        return false;
    }
    for (const std::string& line : list) {
        std::istringstream words(line);
        std::string path, kind;
        if (!(words >> path >> kind)) continue;
        Drive& d = add(path, kind == "nvme" ? Kind::Nvme : Kind::Sata);
        std::string folder = drive_folder(dir, path);
        std::vector<std::string> props;
        read_state_lines(folder + "/props", &props);
        for (const std::string& p : props) {
            std::string k, v;
            Key key;
            if (!split_kv(p, &k, &v)) continue;
            // Register lines carry a hex address and a hex value, as save writes them; other keys
            // are applied only when known and held by this drive's kind, and all others are
            // dropped.
            if (k.compare(0, 4, "reg-") == 0)
                d.registers[static_cast<uint32_t>(std::strtoul(k.c_str() + 4, nullptr, 16))] = static_cast<uint32_t>(
                    std::strtoul(v.c_str(), nullptr, 16));
            else if (key_of(k.c_str(), &key) && d.has(key))
                d.set(key, v);
        }
        read_lines(folder + "/log", &d.log);
        // The next save then appends only the lines added after this point.
        saved_log_lines_[path] = d.log.size();
        std::vector<std::string> blobs;
        read_state_lines(folder + "/blobs", &blobs);
        // Loaded blobs are not marked dirty, so save rewrites one only after blob() is called for
        // it.
        for (const std::string& name : blobs) d.blobs[name] = read_blob(folder + "/blob-" + name);
    }
    links.clear();
    std::vector<std::string> link_lines;
    read_state_lines(dir + "/links", &link_lines);
    for (const std::string& line : link_lines) {
        // Only the first blank separates the two paths, so the target may contain blanks.
        size_t blank = line.find(' ');
        if (blank != std::string::npos) links[line.substr(0, blank)] = line.substr(blank + 1);
    }
    std::vector<std::string> events;
    read_state_lines(dir + "/host", &events);
    for (const std::string& e : events) {
        std::string k, v;
        if (!split_kv(e, &k, &v)) continue;
        // Text that is not a number gives 0; unknown names are ignored.
        long long n = std::atoll(v.c_str());
        if (k == "reboots") host.reboots = n;
        if (k == "syncs") host.syncs = n;
        if (k == "setuid") host.setuid = n;
        if (k == "slept") host.slept = n;
    }
    return true;
}

bool Machine::save(std::string* error) {
    // Without a folder, from load, the machine stays in memory only.
    if (dir_.empty()) return true;
    if (!make_dir(dir_)) {
        *error = "cannot create " + dir_ + ": " + std::strerror(errno);
        return false;
    }
    std::string list;
    for (auto& [path, d] : drives) {
        list += path + " " + kind_name(d.kind) + "\n";
        std::string folder = drive_folder(dir_, path);
        if (!make_dir(folder)) {
            *error = "cannot create " + folder + ": " + std::strerror(errno);
            return false;
        }
        std::string props;
        // Props follow the order of kKeyNames, so the same state always yields the same text and
        // replace_if_changed can skip it.
        for (const KeyName& k : kKeyNames)
            if (d.has(k.key)) props += std::string(k.name) + "=" + d.get(k.key) + "\n";
        char reg[40];
        for (const auto& [address, value] : d.registers) {
            // Example: address 0x10 with value 0xFF gives "reg-00000010=000000FF\n", 22
            // characters, which fits the 40-byte buffer.
            std::snprintf(reg, sizeof reg, "reg-%08X=%08X\n", address, value);
            props += reg;
        }
        std::string names;
        for (const auto& b : d.blobs) names += b.first + "\n";
        // Once ok is false, the && skips every later write for this drive.
        bool ok = replace_if_changed(folder + "/props", props) && replace_if_changed(folder + "/blobs", names);
        for (const std::string& name : d.dirty_blobs) {
            const std::vector<uint8_t>& b = d.blobs[name];
            ok = ok && write_file(folder + "/blob-" + name, std::string(b.begin(), b.end()));
        }
        d.dirty_blobs.clear();
        // The log only grows between resets: append what is new.
        size_t& saved = saved_log_lines_[path];
        // A count above the log's length means the log was cleared since the last save, so the
        // file is rewritten from the first line.
        if (saved > d.log.size()) saved = 0;
        std::ofstream log(folder + "/log", saved == 0 ? std::ios::trunc : std::ios::app);
        for (size_t i = saved; i < d.log.size(); ++i) log << d.log[i] << "\n";
        ok = ok && log.flush();
        saved = d.log.size();
        if (!ok) {
            *error = "cannot write the state of " + path + " in " + folder;
            return false;
        }
    }
    std::ostringstream events;
    events << "reboots=" << host.reboots << "\nsyncs=" << host.syncs << "\nsetuid=" << host.setuid
           << "\nslept=" << host.slept << "\n";
    std::string link_list;
    for (const auto& [from, to] : links) link_list += from + " " + to + "\n";
    // Written after all the drives; a drive that fails to save returns before these files are
    // touched.
    if (!replace_if_changed(dir_ + "/drives", list) || !replace_if_changed(dir_ + "/host", events.str()) ||
        !replace_if_changed(dir_ + "/links", link_list)) {
        *error = "cannot write the machine state in " + dir_;
        return false;
    }
    return true;
}

std::string state_dir_from_env() {
    const char* dir = std::getenv("MORROWKEEP_SIM_DIR");
    // An empty variable counts as unset.
    return dir && *dir ? dir : "/tmp/morrowkeep-sim";
}

bool parse_local_time(const std::string& text, time_t* out) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    char rest = 0;
    // The trailing %c catches extra text: any character after the seconds makes sscanf return 7,
    // which is rejected.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &rest) != 6)
        return false;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    time_t t = ::mktime(&tm);
    // mktime returns -1 when the time cannot be represented.
    if (t == static_cast<time_t>(-1)) return false;
    *out = t;
    return true;
}

bool clock_from_env(time_t* out, std::string* error) {
    const char* text = std::getenv("MORROWKEEP_SIM_CLOCK");
    if (!text || !*text) {
        *out = ::time(nullptr);
        return true;
    }
    if (!parse_local_time(text, out)) {
        *error = std::string("MORROWKEEP_SIM_CLOCK is not \"YYYY-MM-DD hh:mm:ss\": ") + text;
        return false;
    }
    return true;
}

// The load's error is discarded: a folder without a drives file gets a fresh machine, saved at
// once into that folder because load has already set it.
bool open_machine(const std::string& dir, std::string* error) {
    Machine& m = machine();
    std::string ignored;
    if (m.load(dir, &ignored)) return true;
    m.reset();
    return m.save(error);
}

}  // namespace sim
