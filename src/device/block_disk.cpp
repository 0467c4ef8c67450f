// SPDX-License-Identifier: Apache-2.0
#include "device/block_disk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <morrowkeep/sys/sys.h>

namespace {

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    // For example, "/dev/sda" gives "sda", and a path without a slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_name(const std::string& path) {
    size_t slash = path.rfind('/');
    // A slash at position 0, as in "/sda", and no slash at all both give "/".
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The node devtmpfs makes for a sysfs name: a "!" in the name is a folder.
std::string node_of(const std::string& sysfs_name) {
    std::string name = sysfs_name;
    for (char& c : name)
        if (c == '!') c = '/';
    return "/dev/" + name;
}

bool readable(const std::string& path, std::string* text = nullptr) {
    std::string ignored;
    return sys_read_file(path.c_str(), text ? text : &ignored);
}

// The name of the subsystem a sysfs device folder belongs to ("nvme", "scsi_generic"...).
std::string subsystem_of(const std::string& sysfs) {
    std::string subsystem;
    return sys_realpath((sysfs + "/subsystem").c_str(), &subsystem) ? base_name(subsystem) : "";
}

bool parse_number(const std::string& text, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    // Only the start is checked, so trailing text is accepted: "3\n" gives 3. No digits, a range
    // error or more than 32 bits fails, and out stays as it was.
    if (end == text.c_str() || errno || n > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

// A whole disk's kind and, for a namespace, its id and controller.
void whole_disk_kind(BlockDisk* d) {
    std::string text, device;
    // An nsid file alone marks a namespace; if its text does not parse, nsid keeps its earlier
    // value.
    bool has_nsid = readable(d->whole_sysfs + "/nsid", &text);
    if (has_nsid) parse_number(text, &d->nsid);
    bool nvme_device = sys_realpath((d->whole_sysfs + "/device").c_str(), &device) && subsystem_of(device) == "nvme";
    // With neither sign, kind stays as it was.
    if (!has_nsid && !nvme_device) return;
    d->kind = DiskKind::NvmeNamespace;
    // Only a controller folder with a dev file has a device node, and only then is the controller
    // recorded.
    if (nvme_device && readable(device + "/dev")) d->controller = node_of(base_name(device));
}

bool resolve_block(const struct stat& st, BlockDisk* d, std::string* error) {
    std::string sysfs;
    // For example, a node with device number 8:1 is looked up as /sys/dev/block/8:1.
    std::string link = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (!sys_realpath(link.c_str(), &sysfs)) {
        *error = "cannot find " + d->node + " in sysfs (" + link + "): " + std::strerror(errno);
        return false;
    }
    std::string number;
    d->whole_sysfs = sysfs;
    if (readable(sysfs + "/partition", &number)) {
        uint32_t n = 0;
        parse_number(number, &n);
        // A partition number of 0, or one that does not parse, counts as 1. A partition's folder
        // sits inside its disk's folder, hence the parent.
        d->partition = n ? static_cast<int>(n) : 1;
        d->whole_sysfs = dir_name(sysfs);
    }
    // For example, a partition at .../sda/sda1 gives /dev/sda.
    d->whole = node_of(base_name(d->whole_sysfs));
    whole_disk_kind(d);
    return true;
}

bool resolve_char(const struct stat& st, BlockDisk* d, std::string* error) {
    std::string sysfs;
    std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (!sys_realpath(link.c_str(), &sysfs)) {
        *error = "cannot find " + d->node + " in sysfs (" + link + "): " + std::strerror(errno);
        return false;
    }
    std::string subsystem = subsystem_of(sysfs);
    // A character node is its own whole device.
    d->whole = d->node;
    if (subsystem == "nvme") {
        d->kind = DiskKind::NvmeController;
        std::vector<std::string> names;
        if (sys_list_dir(sysfs.c_str(), &names))
            for (const std::string& name : names) {
                std::string text;
                uint32_t nsid = 0;
                // Folder entries whose nsid file holds a nonzero number are listed as namespaces.
                if (readable(sysfs + "/" + name + "/nsid", &text) && parse_number(text, &nsid) && nsid)
                    d->namespaces.push_back({node_of(name), nsid});
            }
        return true;
    }
    if (subsystem == "scsi_generic") {
        // A SCSI generic node reaches the same disk as its block node: in use means that one's.
        std::vector<std::string> names;
        // Only a single block name is used; otherwise whole_sysfs stays empty, and disk_members
        // then finds nothing.
        if (sys_list_dir((sysfs + "/device/block").c_str(), &names) && names.size() == 1) {
            d->whole_sysfs = sysfs + "/device/block/" + names[0];
            std::string real;
            if (sys_realpath(d->whole_sysfs.c_str(), &real)) d->whole_sysfs = real;
        }
        return true;
    }
    *error = d->node + " is not a drive (a character device of " + (subsystem.empty() ? "no known kind" : subsystem) +
             ")";
    return false;
}

}  // namespace

const char* disk_kind_name(DiskKind kind) {
    switch (kind) {
        case DiskKind::Disk: return "disk";
        case DiskKind::NvmeController: return "NVMe controller";
        case DiskKind::NvmeNamespace: return "NVMe namespace";
    }
    return "?";
}

bool resolve_block_disk(const std::string& path, BlockDisk* d, std::string* error) {
    *d = BlockDisk{};
    // Symbolic links are resolved, so node is the real device path, e.g. a by-id link leads to
    // /dev/sda.
    if (!sys_realpath(path.c_str(), &d->node)) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (sys_stat(d->node.c_str(), &st) != 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISBLK(st.st_mode)) return resolve_block(st, d, error);
    if (S_ISCHR(st.st_mode)) return resolve_char(st, d, error);
    *error = path + " is not a device node" + (d->node != path ? " (it leads to " + d->node + ")" : "");
    return false;
}

std::vector<DiskMember> disk_members(const BlockDisk& d) {
    std::vector<DiskMember> members;
    // Empty for an NVMe controller and for a SCSI generic node whose disk was not found.
    if (d.whole_sysfs.empty()) return members;
    // The whole disk always comes first.
    members.push_back({node_of(base_name(d.whole_sysfs)), d.whole_sysfs});
    std::vector<std::string> names;
    if (!sys_list_dir(d.whole_sysfs.c_str(), &names)) return members;
    for (const std::string& name : names)
        if (readable(d.whole_sysfs + "/" + name + "/partition"))
            members.push_back({node_of(name), d.whole_sysfs + "/" + name});
    return members;
}

std::string sysfs_value(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}
