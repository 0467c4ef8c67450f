// SPDX-License-Identifier: Apache-2.0
#include "device/disk_use.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "device/block_disk.h"
#include <morrowkeep/sys/sys.h>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string f;
    while (in >> f) fields.push_back(f);
    return fields;
}

// mountinfo and swaps write blanks and other bytes in names as \ooo.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Member {
    DiskMember where;
    std::string devnum;  // "8:18", from sysfs
};

std::string devnum_of(const struct stat& st) {
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// A loop device and the block device its file is: losetup on a disk or a partition reads and
// writes it without claiming it, so nothing but sysfs shows the use.
struct LoopBacking {
    std::string loop;    // /dev/loop0
    std::string devnum;  // of the backing block device
};

std::vector<LoopBacking> loop_backings() {
    std::vector<LoopBacking> out;
    std::vector<std::string> names;
    if (!sys_list_dir("/sys/block", &names)) return out;
    for (const std::string& name : names) {
        if (name.compare(0, 4, "loop") != 0) continue;
        std::string backing;
        if (!sys_read_file(("/sys/block/" + name + "/loop/backing_file").c_str(), &backing)) continue;
        // The kernel ends the path with a line end.
        while (!backing.empty() && backing.back() == '\n') backing.pop_back();
        struct stat st;
        if (backing.empty() || sys_stat(backing.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        out.push_back({"/dev/" + name, devnum_of(st)});
    }
    return out;
}

}  // namespace

std::vector<DiskUse> disk_uses(const BlockDisk& disk) {
    std::vector<Member> members;
    for (const DiskMember& m : disk_members(disk)) {
        std::string dev;
        sys_read_file((m.sysfs + "/dev").c_str(), &dev);
        members.push_back({m, sysfs_value(dev)});
    }
    std::vector<DiskUse> uses;
    std::string mountinfo, swaps;
    std::vector<std::string> mount_lines, swap_lines;
    if (sys_read_file("/proc/self/mountinfo", &mountinfo)) mount_lines = lines_of(mountinfo);
    if (sys_read_file("/proc/swaps", &swaps)) swap_lines = lines_of(swaps);
    const std::vector<LoopBacking> loops = loop_backings();
    for (const Member& m : members) {
        // mountinfo: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
        for (const std::string& line : mount_lines) {
            std::vector<std::string> f = fields_of(line);
            if (f.size() >= 5 && !m.devnum.empty() && f[2] == m.devnum)
                uses.push_back({m.where.node, "mounted on " + unescape(f[4])});
        }
        // swaps: FILENAME TYPE SIZE USED PRIORITY, after a heading; a swap file is on a mounted
        // file system, which the mount table shows.
        for (size_t i = 1; i < swap_lines.size(); ++i) {
            std::vector<std::string> f = fields_of(swap_lines[i]);
            struct stat st;
            if (f.empty() || sys_stat(unescape(f[0]).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
            if (devnum_of(st) == m.devnum) uses.push_back({m.where.node, "swap"});
        }
        for (const LoopBacking& l : loops)
            if (!m.devnum.empty() && l.devnum == m.devnum) uses.push_back({m.where.node, "the backing of " + l.loop});
        std::vector<std::string> holders;
        if (sys_list_dir((m.where.sysfs + "/holders").c_str(), &holders) && !holders.empty()) {
            std::string names;
            for (const std::string& h : holders) names += (names.empty() ? "" : ", ") + h;
            uses.push_back({m.where.node, "held by " + names});
        }
    }
    if (!uses.empty()) return uses;
    // A claim that none of the tables shows (another program's O_EXCL, a driver). Only now: a
    // partition's claim makes the whole disk refuse O_EXCL too, which says nothing new.
    for (const Member& m : members) {
        int fd = sys_open(m.where.node.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            sys_close(fd);
        else if (errno == EBUSY)
            uses.push_back({m.where.node, "opened exclusively by another program or driver"});
        if (!uses.empty()) break;  // the whole disk's claim covers its partitions
    }
    return uses;
}

std::string describe_uses(const std::vector<DiskUse>& uses) {
    std::string text;
    for (const DiskUse& u : uses) {
        if (!text.empty()) text += "; ";
        text += u.node + " is " + u.how;
    }
    return text;
}
