// The NVMe identify record as the kernel reads it, and the results the caller gets.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstring>

#include "device/nvme_passthru.h"
#include "sim/model/kernel.h"
#include "sim/model/machine.h"
#include "sys/sys.h"

namespace {

class NvmePassThru : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset();
        fd_ = sys_open("/dev/nvme0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        sim::kernel_trace() = sim::KernelTrace{};
    }
    void TearDown() override { sys_close(fd_); }
    nvme_passthru_cmd received() {
        nvme_passthru_cmd cmd;
        std::memcpy(&cmd, sim::kernel_trace().nvme, sizeof cmd);
        return cmd;
    }
    int fd_ = -1;
};

TEST_F(NvmePassThru, IdentifyRecords) {
    struct Case {
        uint32_t selector, unused, cdw12;
        uint32_t nsid, cdw10;
    };
    const Case cases[] = {
        {1, 1, 0, 0, 1},                            // Identify Controller, whatever the second value
        {1, 0, 0, 0, 1},          {0, 1, 0, 1, 0},  // Identify Namespace 1
        {7, 0, 0, 0, 0},                            // unknown selector: nsid 0, CNS 0
        {1, 0, 0xABCD1234, 0, 1},                   // cdw12 from nvme_identify13's fourth argument
    };
    for (const Case& c : cases) {
        alignas(8) unsigned char data[4096] = {};
        nvme_identify13(fd_, c.selector, c.unused, c.cdw12, data);
        ASSERT_TRUE(sim::kernel_trace().has_nvme);
        nvme_passthru_cmd cmd = received();
        nvme_passthru_cmd expected;
        std::memset(&expected, 0, sizeof expected);
        expected.opcode = 0x06;
        expected.nsid = c.nsid;
        expected.addr = reinterpret_cast<uintptr_t>(data);
        expected.data_len = 4096;
        expected.cdw10 = c.cdw10;
        expected.cdw12 = c.cdw12;
        expected.result = cmd.result;  // written by the kernel
        EXPECT_EQ(std::memcmp(&cmd, &expected, sizeof cmd), 0) << c.selector << " " << c.cdw12;
    }
}

TEST_F(NvmePassThru, IdentifyWithoutCdw12SendsZero) {
    unsigned char data[4096];
    EXPECT_EQ(nvme_identify(fd_, 1, 1, data), 0);
    EXPECT_EQ(received().cdw12, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 24, 20), "Tarvik NVMe SSD TN1T");
}

TEST_F(NvmePassThru, ResultsPassedOnUnchanged) {
    unsigned char data[4096];
    sim::Drive* d = sim::machine().find("/dev/nvme0");
    d->set("fail", "identify");
    EXPECT_EQ(nvme_identify(fd_, 1, 1, data), 0x4002) << "a rejected command yields its NVMe status";
    d->set("fail", "none");
    d->set("refuse", "identify");
    EXPECT_EQ(nvme_identify(fd_, 1, 1, data), -1);
    nvme_passthru_cmd unknown;
    std::memset(&unknown, 0, sizeof unknown);
    unknown.opcode = 0xC5;
    EXPECT_EQ(nvme_submit_admin_passthru(fd_, &unknown), 0x4001);
    EXPECT_EQ(nvme_submit_admin_passthru(-1, &unknown), -1);
}

}  // namespace
