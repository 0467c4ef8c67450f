// In-process tests of the snapshot layer on the simulated machine: a fresh machine, local time
// in UTC, and the drive's view of what was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>

#include "sim/model/machine.h"
#include "snapshot/channel.h"
#include <morrowkeep/sys/sys.h>

class SnapshotOnSimDrive : public ::testing::Test {
protected:
    void SetUp() override {
        use_time_zone("UTC");
        sim::machine().reset();
        bnvme_dev = 0;
    }
    void TearDown() override {
        bnvme_dev = 0;
        use_time_zone("UTC");
    }

    static void use_time_zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

    // Opens a drive; NVMe drives also switch the channel to its NVMe forms.
    int open_drive(const std::string& path) {
        bnvme_dev = path.find("nvme") != std::string::npos ? 1 : 0;
        int fd = sys_open(path.c_str(), O_RDWR);
        EXPECT_GE(fd, 0) << path;
        return fd;
    }

    sim::Drive& drive(const std::string& path) { return *sim::machine().find(path); }

    void set_clock(const char* local) {
        time_t t;
        ASSERT_TRUE(sim::parse_local_time(local, &t)) << local;
        sim::machine().set_clock(t);
    }

    // A time record as SSDBacKup builds it, sealed with tag and checksum.
    static void sealed_record(unsigned char* r, const unsigned char time[6]) {
        for (int i = 0; i < 512; ++i) r[i] = i < 6 ? time[i] : 0;
        r[510] = 0xC4;
        unsigned char sum = 0;
        for (int i = 0; i < 511; ++i) sum = static_cast<unsigned char>(sum + r[i]);
        r[511] = static_cast<unsigned char>(-sum);
    }
};
