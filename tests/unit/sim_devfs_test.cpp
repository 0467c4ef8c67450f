// SPDX-License-Identifier: Apache-2.0
// The simulated /dev, /sys and /proc follow the machine through every change a run makes to it:
// the tree is kept between calls, so each change below is read back within the same process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Joins the names with single spaces; a folder that cannot be listed gives "(none)", so a missing
// folder reads differently from an empty one, which gives "".
std::string listed(const char* folder) {
    std::vector<std::string> names;
    if (!sys_list_dir(folder, &names)) return "(none)";
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Returns the file's whole text, trailing newline included (hence "4096\n" below), or "(none)"
// when the read fails.
std::string read(const char* path) {
    std::string text;
    return sys_read_file(path, &text) ? text : "(none)";
}

// Returns the resolved path, or "(none)" once the link no longer exists, as after the final reset
// below.
std::string resolved(const char* path) {
    std::string out;
    return sys_realpath(path, &out) ? out : "(none)";
}

TEST(SimDevfs, FollowsEveryChangeOfTheMachine) {
    sim::Machine& m = sim::machine();
    // The machine is one process-wide object, so it is reset first to drop whatever earlier tests
    // left in it.
    m.reset();
    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<std::string()> look;
        const char* expected;
    };
    // The steps run in this order and each look sees every change made before it: nvme0n1 and
    // nvme0n2 show in /sys/block only after the namespaces step, and that 200-sector namespace
    // reads as 100 in the /proc/swaps Size column, which counts 1 KiB.
    const std::vector<Step> steps = {
        {"a fresh machine", [] {}, [] { return listed("/sys/block"); }, "dm-0 loop0 md0 sda sr0 zram0"},
        {"a drive added", [&] { m.add("/dev/sdb", sim::Kind::Sata); }, [] { return listed("/sys/block"); },
         "dm-0 loop0 md0 sda sdb sr0 zram0"},
        {"its size", [&] { m.find("/dev/sdb")->set("sectors", "4096"); }, [] { return read("/sys/block/sdb/size"); },
         "4096\n"},
        {"partitions", [&] { m.find("/dev/sdb")->set("partitions", "2048+1024,3072+1024:mounted"); },
         [] { return listed("/sys/block/sdb") + " | " + read("/proc/self/mountinfo"); },
         "dev device holders sdb1 sdb2 size | 30 1 8:18 / /mnt/sdb2 rw,relatime shared:1 - ext4 /dev/sdb2 rw\n"},
        {"namespaces", [&] { m.find("/dev/nvme0")->set("namespaces", "100,200"); },
         [] { return read("/sys/block/nvme0n2/size"); }, "200\n"},
        {"a namespace's use", [&] { m.find("/dev/nvme0")->set("namespace-use", "free,swap"); },
         [] { return read("/proc/swaps"); },
         "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n/dev/nvme0n2\tpartition\t100\t0\t-2\n"},
        {"a link", [&] { m.links["/dev/disk/by-id/ata-X"] = "../../sdb"; },
         [] { return resolved("/dev/disk/by-id/ata-X"); }, "/dev/sdb"},
        {"the link moved", [&] { m.links["/dev/disk/by-id/ata-X"] = "../../sda"; },
         [] { return resolved("/dev/disk/by-id/ata-X"); }, "/dev/sda"},
        {"the drive renamed", [&] { m.rename("/dev/sdb", "/dev/sdc"); }, [] { return listed("/sys/block"); },
         "dm-0 loop0 md0 nvme0n1 nvme0n2 sda sdc sr0 zram0"},
        {"the drive removed", [&] { m.remove("/dev/sdc"); }, [] { return read("/sys/block/sdc/size"); }, "(none)"},
        {"the machine reset", [&] { m.reset(); }, [] { return resolved("/dev/disk/by-id/ata-X"); }, "(none)"},
    };
    for (const Step& s : steps) {
        s.change();
        // EXPECT_EQ lets the later steps run after a mismatch, and the step's name tags the
        // failure.
        EXPECT_EQ(s.look(), s.expected) << s.what;
    }
}

}  // namespace
