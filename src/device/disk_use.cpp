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
            std::string devnum = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
            if (devnum == m.devnum) uses.push_back({m.where.node, "swap"});
        }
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
