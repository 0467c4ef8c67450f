// SPDX-License-Identifier: Apache-2.0
// The service's machine with another maker's SATA and NVMe drive beside the bystanders: whatever a
// test runs, they may be identified and nothing more.
#pragma once

#include <string>

#include "service_fixture.h"

class ServiceSimOtherMakers : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        add_other_makers();
    }
    void TearDown() override {
        ServiceSim::TearDown();
        for (const char* path : {"/dev/sdd", "/dev/nvme2"}) {
            if (ctl_result({"log", path}).status != 0) continue;  // the test reset the machine without it
            EXPECT_TRUE(only_identification(log(path))) << "another maker's drive " << path << " received:\n"
                                                        << ctl({"log", path});
        }
    }
    // A fresh machine, bystanders and other makers' drives included.
    void reset_all() {
        reset_machine();
        add_other_makers();
    }
    void add_other_makers() {
        add_other_makers_drive("/dev/sdd", "GEN0000000000SDD");
        add_other_makers_drive("/dev/nvme2", "GENNV000000000NV2");
    }
};
