// SPDX-License-Identifier: Apache-2.0
// morrowkeep-simctl's partitions, namespaces and links: what it takes, what it refuses, and that
// they last from one run to the next.
#include <gtest/gtest.h>

#include "e2e/sim_fixture.h"

namespace {

class SimctlDisks : public SimMachine {};

TEST_F(SimctlDisks, PartitionsNamespacesAndLinksAreKeptAndShownOnlyWhenSet) {
    std::string fresh = ctl({"show", "/dev/sda"}) + ctl({"show", "/dev/nvme0"});
    EXPECT_EQ(fresh.find("partitions="), std::string::npos) << "a drive without them shows as before";
    EXPECT_EQ(fresh.find("namespaces="), std::string::npos);
    ctl({"set", "/dev/sda", "partitions=2048+100,4096+100:swap,8192+1:held,9000+5:mounted"});
    ctl({"set", "/dev/nvme0", "namespaces=2048,65536"});
    ctl({"link", "/dev/disk/by-id/ata-X", "../../sda"});
    EXPECT_EQ(shown("/dev/sda", "partitions"), "2048+100,4096+100:swap,8192+1:held,9000+5:mounted");
    EXPECT_EQ(shown("/dev/nvme0", "namespaces"), "2048,65536");
    // Another link at the same place replaces it; unlink takes it away.
    ctl({"link", "/dev/disk/by-id/ata-X", "/dev/sda"});
    ctl({"unlink", "/dev/disk/by-id/ata-X"});
    EXPECT_NE(ctl_result({"unlink", "/dev/disk/by-id/ata-X"}).status, 0);
    ctl({"set", "/dev/sda", "partitions="});
    EXPECT_EQ(ctl({"show", "/dev/sda"}).find("partitions="), std::string::npos);
}

TEST_F(SimctlDisks, RefusalsChangeNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"set", "/dev/sda", "partitions=2048"},
        {"set", "/dev/sda", "partitions=2048+0"},
        {"set", "/dev/sda", "partitions=2048+10:busy"},
        {"set", "/dev/sda", "partitions=2048+10,"},
        {"set", "/dev/sda", "partitions=-1+10"},
        {"set", "/dev/sda", "namespaces=1,2"},  // an SATA drive has none
        {"set", "/dev/nvme0", "partitions=0+10"},
        {"set", "/dev/nvme0", "namespaces=2048,x"},
        {"link", "/etc/passwd", "/dev/sda"},
        {"link", "/dev/disk/", "/dev/sda"},
        {"link", "/dev/sda", "/dev/nvme0"},  // a drive is there
        {"link", "/dev/disk/by-id/x y", "/dev/sda"},
        {"link", "/dev/disk/by-id/x"},
        {"unlink", "/dev/disk/by-id/none"},
    };
    std::string before = ctl({"show", "/dev/sda"}) + ctl({"show", "/dev/nvme0"});
    for (const auto& args : cases) {
        ProcessResult r = ctl_result(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(ctl({"show", "/dev/sda"}) + ctl({"show", "/dev/nvme0"}), before);
}

}  // namespace
