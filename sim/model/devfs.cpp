// SPDX-License-Identifier: Apache-2.0
#include "sim/model/devfs.h"

#include <cerrno>
#include <map>
#include <sys/sysmacros.h>

#include "sim/model/storage.h"

namespace sim {

namespace {

struct Entry {
    enum Type { Dir, File, Link, Block, Char } type = Dir;
    std::string text;  // a file's content, a link's target
    dev_t rdev = 0;
};

// Major numbers as Linux gives them: SCSI disks, block extended (NVMe namespaces), and one of
// the dynamic character majors for NVMe controllers.
constexpr unsigned kScsiDiskMajor = 8, kBlockExtMajor = 259, kNvmeCharMajor = 240;

struct Tree {
    std::map<std::string, Entry> entries;

    void add(const std::string& path, const Entry& e) {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            entries.emplace(path.substr(0, slash), Entry{});
        entries[path] = e;
    }
    void dir(const std::string& path) { add(path, Entry{}); }
    void file(const std::string& path, const std::string& text) { add(path, Entry{Entry::File, text, 0}); }
    void link(const std::string& path, const std::string& target) { add(path, Entry{Entry::Link, target, 0}); }
    void node(const std::string& path, Entry::Type type, unsigned major, unsigned minor) {
        add(path, Entry{type, "", makedev(major, minor)});
    }
};

// The kernel's name of a node under /dev: a slash in it is "!" in sysfs.
std::string kernel_name(const std::string& node) {
    std::string name = node.compare(0, 5, "/dev/") == 0 ? node.substr(5) : node;
    for (char& c : name)
        if (c == '/') c = '!';
    return name;
}

std::string devnum(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

// A block device's own folder: dev, size, an empty holders/.
void block_folder(Tree& t, const std::string& sys, unsigned major, unsigned minor, long long sectors) {
    t.link("/sys/dev/block/" + devnum(major, minor), sys);
    t.file(sys + "/dev", devnum(major, minor) + "\n");
    t.file(sys + "/size", std::to_string(sectors) + "\n");
    t.dir(sys + "/holders");
}

// The SCSI device behind a disk's block folder (libata makes one per ATA disk): its type, 0 for
// a disk and 5 for an optical drive, and its vendor, "ATA" for a disk behind libata.
void scsi_device(Tree& t, const std::string& sys, unsigned host, unsigned type, const std::string& vendor) {
    std::string address = std::to_string(host) + ":0:0:0";
    std::string dev = "/sys/devices/pci0000:00/0000:00:1f.2/host" + std::to_string(host) + "/target" +
                      std::to_string(host) + ":0:0/" + address;
    t.link(sys + "/device", dev);
    t.file(dev + "/type", std::to_string(type) + "\n");
    t.file(dev + "/vendor", vendor + "\n");
    t.link(dev + "/subsystem", "/sys/bus/scsi");
    t.dir("/sys/bus/scsi");
}

// Block devices that every machine has beside its drives and that are no drives: a loop device,
// a device-mapper and an md device, a compressed RAM disk and an optical drive.
void non_drives(Tree& t) {
    struct Other {
        const char* name;
        unsigned major;
        const char* own;  // the folder only this kind has
    };
    for (const Other& o : {Other{"loop0", 7, "loop"}, Other{"dm-0", 253, "dm"}, Other{"md0", 9, "md"},
                           Other{"zram0", 251, ""}, Other{"sr0", 11, ""}}) {
        std::string sys = std::string("/sys/block/") + o.name;
        t.node(std::string("/dev/") + o.name, Entry::Block, o.major, 0);
        block_folder(t, sys, o.major, 0, 0);
        if (*o.own) t.dir(sys + "/" + o.own);
    }
    scsi_device(t, "/sys/block/sr0", 99, 5, "OPTICAL ");
}

// The keys that lay a drive's nodes out: the tree is built from these, the drives' paths and
// kinds and the machine's links, and from nothing else.
const std::vector<Key> kLayoutKeys = {Key::Sectors, Key::Partitions, Key::Namespaces, Key::NamespaceUse,
                                      Key::LoopBacking};

// A loop device set up on `backing` (losetup): /dev/loopN and its sysfs folder, whose
// loop/backing_file names the node, as the kernel shows it. Numbered from 1: loop0 is the idle one.
void loop_device(Tree& t, unsigned* loops, const std::string& backing, long long sectors) {
    unsigned number = ++*loops;
    std::string name = "loop" + std::to_string(number);
    std::string sys = "/sys/block/" + name;
    t.node("/dev/" + name, Entry::Block, 7, number);
    block_folder(t, sys, 7, number, sectors);
    t.file(sys + "/loop/backing_file", backing + "\n");
}

Tree build(const std::map<std::string, std::string>& links, const std::map<std::string, Drive>& drives) {
    Tree t;
    t.dir("/dev");
    t.dir("/sys/block");
    t.dir("/sys/class/nvme");
    // Links first: a node of the same name wins.
    for (const auto& [from, to] : links) t.link(from, to);
    non_drives(t);
    std::string mounts, swaps = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    unsigned disk = 0, controller = 0, namespace_minor = 0, loops = 0;
    int mount_id = 30;
    for (const auto& [path, d] : drives) {
        std::string name = kernel_name(path);
        if (d.kind == Kind::Sata) {
            unsigned minor = 16 * disk++;
            std::string sys = "/sys/block/" + name;
            t.node(path, Entry::Block, kScsiDiskMajor, minor);
            block_folder(t, sys, kScsiDiskMajor, minor, d.num(Key::Sectors));
            scsi_device(t, sys, disk - 1, 0, "ATA     ");
            if (d.has(Key::LoopBacking) && d.flag(Key::LoopBacking)) loop_device(t, &loops, path, d.num(Key::Sectors));
            std::vector<Partition> parts = partitions(d);
            for (size_t i = 0; i < parts.size(); ++i) {
                int number = static_cast<int>(i + 1);
                unsigned part_minor = minor + static_cast<unsigned>(number);
                std::string node = partition_node(path, number);
                std::string psys = sys + "/" + kernel_name(node);
                t.node(node, Entry::Block, kScsiDiskMajor, part_minor);
                block_folder(t, psys, kScsiDiskMajor, part_minor, parts[i].sectors);
                t.file(psys + "/partition", std::to_string(number) + "\n");
                t.file(psys + "/start", std::to_string(parts[i].start) + "\n");
                const std::string& state = parts[i].state;
                if (state == "held") t.link(psys + "/holders/dm-0", "/sys/block/dm-0");
                if (state == "loop") loop_device(t, &loops, node, parts[i].sectors);
                if (state == "mounted")
                    mounts += std::to_string(mount_id++) + " 1 " + devnum(kScsiDiskMajor, part_minor) + " / /mnt/" +
                              kernel_name(node) + " rw,relatime shared:1 - ext4 " + node + " rw\n";
                if (state == "swap")
                    swaps += node + "\tpartition\t" + std::to_string(parts[i].sectors / 2) + "\t0\t-2\n";
            }
        } else {
            unsigned index = controller++;
            std::string csys = "/sys/class/nvme/" + name;
            t.node(path, Entry::Char, kNvmeCharMajor, index);
            t.link("/sys/dev/char/" + devnum(kNvmeCharMajor, index), csys);
            t.file(csys + "/dev", devnum(kNvmeCharMajor, index) + "\n");
            t.link(csys + "/subsystem", "/sys/class/nvme");
            if (d.get(Key::Namespaces).empty()) continue;  // the controller's node only
            std::vector<long long> sizes = namespace_sizes(d);
            std::vector<std::string> uses = namespace_uses(d);
            for (size_t i = 0; i < sizes.size(); ++i) {
                unsigned nsid = static_cast<unsigned>(i + 1);
                std::string node = namespace_node(path, nsid);
                std::string nsys = "/sys/block/" + kernel_name(node);
                unsigned minor = namespace_minor++;
                t.node(node, Entry::Block, kBlockExtMajor, minor);
                block_folder(t, nsys, kBlockExtMajor, minor, sizes[i]);
                if (uses[i] == "held") t.link(nsys + "/holders/dm-1", "/sys/block/dm-1");
                if (uses[i] == "loop") loop_device(t, &loops, node, sizes[i]);
                if (uses[i] == "mounted")
                    mounts += std::to_string(mount_id++) + " 1 " + devnum(kBlockExtMajor, minor) + " / /mnt/" +
                              kernel_name(node) + " rw,relatime shared:1 - ext4 " + node + " rw\n";
                if (uses[i] == "swap") swaps += node + "\tpartition\t" + std::to_string(sizes[i] / 2) + "\t0\t-2\n";
                t.file(nsys + "/nsid", std::to_string(nsid) + "\n");
                t.link(nsys + "/device", csys);
                t.link(csys + "/" + kernel_name(node), nsys);
            }
        }
    }
    t.file("/proc/self/mountinfo", mounts);
    t.file("/proc/swaps", swaps);
    return t;
}

// The machine's tree. A program asks for it at every path it opens or reads, so the last one is
// kept while what it is built from stays the same; build() sees only the drives' layout copies,
// so a tree kept for the same layout is the tree the machine gives now.
const Tree& tree(const Machine& m) {
    std::string layout;
    for (const auto& [from, to] : m.links) layout += from + '\0' + to + '\0';
    layout += '\1';
    for (const auto& [path, d] : m.drives) {
        layout += path + '\0' + kind_name(d.kind) + '\0';
        for (Key key : kLayoutKeys) layout += (d.has(key) ? d.get(key) : std::string("\2")) + '\0';
    }
    thread_local std::string built_from;
    thread_local Tree built;
    thread_local bool have = false;
    if (!have || layout != built_from) {
        std::map<std::string, Drive> copies;
        for (const auto& [path, d] : m.drives) copies.emplace(path, d.only(kLayoutKeys));
        built = build(m.links, copies);
        built_from = std::move(layout);
        have = true;
    }
    return built;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string c = path.substr(at, slash - at);
        if (!c.empty() && c != ".") out.push_back(c);
        at = slash + 1;
    }
    return out;
}

std::string parent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The entry a path names, symlinks followed (the last one only when `follow_last`). `out` gets
// its path; "" is the root.
bool walk(const Tree& t, std::string path, bool follow_last, std::string* out) {
    if (path.empty() || path[0] != '/') {
        errno = ENOENT;
        return false;
    }
    for (int hops = 0; hops <= 40; ++hops) {
        std::vector<std::string> parts = components(path);
        std::string cur;
        bool followed = false;
        for (size_t i = 0; i < parts.size() && !followed; ++i) {
            if (parts[i] == "..") {
                cur = parent(cur);
                continue;
            }
            std::string candidate = cur + "/" + parts[i];
            auto it = t.entries.find(candidate);
            if (it == t.entries.end()) {
                errno = ENOENT;
                return false;
            }
            bool last = i + 1 == parts.size();
            if (it->second.type == Entry::Link && (!last || follow_last)) {
                const std::string& target = it->second.text;
                path = target[0] == '/' ? target : cur + "/" + target;
                for (size_t j = i + 1; j < parts.size(); ++j) path += "/" + parts[j];
                followed = true;
            } else if (!last && it->second.type != Entry::Dir) {
                errno = ENOTDIR;
                return false;
            } else {
                cur = candidate;
            }
        }
        if (!followed) {
            *out = cur;
            return true;
        }
    }
    errno = ELOOP;
    return false;
}

}  // namespace

int fs_stat(Machine& m, const std::string& path, struct stat* st) {
    const Tree& t = tree(m);
    std::string at;
    if (!walk(t, path, true, &at)) return -1;
    *st = {};
    Entry e = at.empty() ? Entry{} : t.entries.at(at);
    switch (e.type) {
        case Entry::Dir: st->st_mode = S_IFDIR | 0755; break;
        case Entry::File: st->st_mode = S_IFREG | 0444; break;
        case Entry::Link: st->st_mode = S_IFLNK | 0777; break;
        case Entry::Block: st->st_mode = S_IFBLK | 0660; break;
        case Entry::Char: st->st_mode = S_IFCHR | 0600; break;
    }
    st->st_rdev = e.rdev;
    st->st_size = static_cast<off_t>(e.text.size());
    return 0;
}

bool fs_realpath(Machine& m, const std::string& path, std::string* resolved) {
    const Tree& t = tree(m);
    std::string at;
    if (!walk(t, path, true, &at)) return false;
    *resolved = at.empty() ? "/" : at;
    return true;
}

bool fs_read(Machine& m, const std::string& path, std::string* text) {
    const Tree& t = tree(m);
    std::string at;
    if (!walk(t, path, true, &at)) return false;
    if (at.empty() || t.entries.at(at).type == Entry::Dir) {
        errno = EISDIR;
        return false;
    }
    if (t.entries.at(at).type != Entry::File) {
        errno = EINVAL;  // a device node: the device layer never reads one this way
        return false;
    }
    *text = t.entries.at(at).text;
    return true;
}

bool fs_list(Machine& m, const std::string& path, std::vector<std::string>* names) {
    const Tree& t = tree(m);
    std::string at;
    if (!walk(t, path, true, &at)) return false;
    if (!at.empty() && t.entries.at(at).type != Entry::Dir) {
        errno = ENOTDIR;
        return false;
    }
    names->clear();
    std::string prefix = at + "/";
    for (auto it = t.entries.lower_bound(prefix);
         it != t.entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        if (it->first.find('/', prefix.size()) == std::string::npos) names->push_back(it->first.substr(prefix.size()));
    return true;
}

}  // namespace sim
