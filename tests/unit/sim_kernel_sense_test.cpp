// The simulated kernel against what Linux 6.1 (libata, AHCI, NVMe) returned in the kernel tier for
// the same commands and the same ending registers of the emulated drives. The kernel tier's rows
// sense-probe and nvme-probe (tests/kernel/expected/) hold the kernel's side of these bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <string>
#include <utility>
#include <vector>

#include "kernel/guest/probes.h"
#include "sim/model/features.h"
#include "sim/model/kernel.h"
#include "sim/model/machine.h"
#include "support/kernel_tier.h"
#include <morrowkeep/sys/sys.h>

namespace {

using Bytes = std::vector<uint8_t>;
using sim::AtaReply;

std::string hex(const uint8_t* p, int n) { return sim::hex_bytes(p, static_cast<size_t>(n)); }
std::string hex(const Bytes& b) { return hex(b.data(), static_cast<int>(b.size())); }

AtaReply ended(uint8_t status, uint8_t error, uint16_t count, uint64_t lba, uint8_t device) {
    AtaReply r;
    r.status = status;
    r.error = error;
    r.count = count;
    r.lba = lba;
    r.device = device;
    return r;
}

TEST(SimKernelSense, OlderLibataLayoutMatchesTheCapturedBytes) {
    struct Case {
        const char* what;
        bool ck_cond;
        bool extend;
        AtaReply reply;  // as the emulated disk ended the command
        uint8_t status;
        uint8_t driver_status;
        Bytes sense;
    };
    const Case cases[] = {
        {"IDENTIFY DEVICE (12)", false, false, ended(0x50, 0x00, 0x01, 0, 0xE0), 0x00, 0x00, {}},
        {"vendor receive 8Dh (12), aborted",
         false,
         false,
         ended(0x41, 0x04, 0x00, 0x8D, 0x00),
         0x02,
         0x08,
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D}},
        {"CHECK POWER MODE (16, CK_COND)",
         true,
         false,
         ended(0x50, 0x00, 0xFF, 0, 0x00),
         0x02,
         0x08,
         {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
          0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50}},
        {"SECURITY SET PASSWORD (12, flags 37h), aborted",
         true,
         false,
         ended(0x41, 0x04, 0x00, 0, 0xE0),
         0x02,
         0x08,
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x41, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // DRQ still set in the ending status: the kernel calls it an error, though ERR is clear.
        {"IDENTIFY DEVICE (16, CK_COND), DRQ left set",
         true,
         false,
         ended(0x58, 0x00, 0x01, 0, 0x40),
         0x02,
         0x08,
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x58, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // 48-bit command: byte 16 holds EXTEND (80h) and "upper LBA bytes non-zero" (20h).
        {"CRYPTO SCRAMBLE EXT (16), aborted",
         true,
         true,
         ended(0x41, 0x04, 0x00, 0x43727970, 0x40),
         0x02,
         0x08,
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x41, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x70}},
        {"READ NATIVE MAX ADDRESS EXT (16, CK_COND)",
         true,
         true,
         ended(0x50, 0x00, 0x00, 0x7FFF, 0x40),
         0x02,
         0x08,
         {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x01,
          0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x7F, 0x00, 0x00, 0x40, 0x50}},
    };
    for (const Case& c : cases) {
        sim::SenseResult s = sim::sat_sense("fixed-legacy", c.ck_cond, c.extend, c.reply);
        EXPECT_EQ(s.status, c.status) << c.what;
        EXPECT_EQ(s.driver_status, c.driver_status) << c.what;
        EXPECT_EQ(hex(s.sense, s.len), hex(c.sense)) << c.what;
    }
}

// Only 48-bit commands carry the upper register bytes, in every layout.
TEST(SimKernelSense, UpperRegisterBytesOnlyFor48BitCommands) {
    struct Case {
        const char* layout;
        bool extend;
        AtaReply reply;
        Bytes sense;
    };
    const Case cases[] = {
        {"descriptor", false, ended(0x50, 0x00, 0x1FF, 0xAB123456, 0x40), {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00,
                                                                           0x00, 0x0E, 0x09, 0x0C, 0x00, 0x00,
                                                                           0x00, 0xFF, 0x00, 0x56, 0x00, 0x34,
                                                                           0x00, 0x12, 0x40, 0x50}},
        {"descriptor", true, ended(0x50, 0x00, 0x1FF, 0xCDAB123456, 0x40), {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00,
                                                                            0x00, 0x0E, 0x09, 0x0C, 0x01, 0x00,
                                                                            0x01, 0xFF, 0xAB, 0x56, 0xCD, 0x34,
                                                                            0x00, 0x12, 0x40, 0x50}},
        {"fixed-legacy",
         false,
         ended(0x51, 0x04, 0x1FF, 0xAB123456, 0x40),
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x51, 0x40, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x56}},
        {"fixed-legacy",
         true,
         ended(0x51, 0x04, 0x1FF, 0x123456, 0x40),
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x51, 0x40, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x56}},
        // SAT's layout takes the same flag bits at byte 8.
        {"fixed",
         false,
         ended(0x51, 0x04, 0x1FF, 0xAB123456, 0x40),
         {0xF0, 0x00, 0x0B, 0x04, 0x51, 0x40, 0xFF, 0x0A, 0x00, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"fixed",
         true,
         ended(0x51, 0x04, 0x00, 0x123456, 0x40),
         {0xF0, 0x00, 0x0B, 0x04, 0x51, 0x40, 0x00, 0x0A, 0x80, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"fixed",
         true,
         ended(0x51, 0x04, 0x1FF, 0xAB123456, 0x40),
         {0xF0, 0x00, 0x0B, 0x04, 0x51, 0x40, 0xFF, 0x0A, 0xE0, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        sim::SenseResult s = sim::sat_sense(c.layout, true, c.extend, c.reply);
        EXPECT_EQ(hex(s.sense, s.len), hex(c.sense)) << c.layout << (c.extend ? " 48-bit" : " 28-bit");
    }
}

// The SG_IO header as the kernel filled it for a plain success, a CK_COND success and an abort.
TEST(SimKernelSense, SgIoHeaderMatchesTheCapturedOne) {
    struct Case {
        const char* what;
        Bytes cdb;
        const char* fault;
        uint8_t status, masked_status;
        uint16_t host_status, driver_status;
        unsigned info;
        int resid;
        int sb_len_wr;
    };
    const Bytes identify12 = {0xA1, 0x08, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00};
    const Bytes identify16 = {0x85, 0x08, 0x2E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0x40, 0xEC, 0};
    const Case cases[] = {
        {"success", identify12, "fail-at=none", 0x00, 0x00, 0, 0, 0, 0, 0},
        {"success with CK_COND", identify16, "fail-at=none", 0x02, 0x01, 0, 0x08, SG_INFO_CHECK, 0, 22},
        {"aborted", identify12, "fail-at=1", 0x02, 0x01, 0, 0x08, SG_INFO_CHECK, 0, 18},
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        std::string key = c.fault;
        sim::machine().find("/dev/sda")->set(key.substr(0, key.find('=')), key.substr(key.find('=') + 1));
        int fd = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd, 0);
        Bytes cdb = c.cdb;
        unsigned char data[512] = {};
        unsigned char sense[64] = {};
        sg_io_hdr_t h;
        std::memset(&h, 0xA5, sizeof h);  // the kernel sets every output field
        h.interface_id = 'S';
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.cmd_len = static_cast<unsigned char>(cdb.size());
        h.mx_sb_len = sizeof sense;
        h.dxfer_len = sizeof data;
        h.dxferp = data;
        h.cmdp = cdb.data();
        h.sbp = sense;
        h.timeout = 10000;
        h.iovec_count = 0;
        EXPECT_EQ(sys_ioctl(fd, SG_IO, &h), 0) << c.what;
        EXPECT_EQ(h.status, c.status) << c.what;
        EXPECT_EQ(h.masked_status, c.masked_status) << c.what;
        EXPECT_EQ(h.host_status, c.host_status) << c.what;
        EXPECT_EQ(h.driver_status, c.driver_status) << c.what;
        EXPECT_EQ(h.info, c.info) << c.what;
        EXPECT_EQ(h.resid, c.resid) << c.what;
        EXPECT_EQ(h.sb_len_wr, c.sb_len_wr) << c.what;
        sys_close(fd);
    }
}

using Keys = std::vector<std::pair<std::string, std::string>>;

// The simulated drive, made to lack what the emulated one lacks, answers the probes with the same
// bytes the real kernel handed back, down to the ending STATUS of a rejected command. The emulated
// disk has no snapshot feature, security feature set or sanitize: the first is a key of the
// simulated drive, the other two are its commands made to fail. Not here: IDENTIFY (16), which the
// emulated disk ends with DRQ still set, and two commands the simulated drive does not implement,
// which only show where the kernel puts registers (see the tests above).
TEST(SimKernelSense, SataProbesAnswerAsOnTheEmulatedDisk) {
    struct Case {
        const char* probe;
        Keys keys;
    };
    const Case cases[] = {
        {"identify-12", {}},
        {"vendor-receive-8d-12", {{"snapshot-feature", "0"}}},
        {"security-set-password-12", {{"fail", "security-set-password"}}},
        {"crypto-scramble-ext-16", {{"fail", "crypto-scramble-ext"}}},
    };
    for (const Case& c : cases) {
        const probes::Probe* probe = nullptr;
        for (const probes::Probe& p : probes::kProbes)
            if (std::string(p.name) == c.probe) probe = &p;
        ASSERT_NE(probe, nullptr) << c.probe;
        sim::machine().reset();
        for (const auto& [key, value] : c.keys) sim::machine().find("/dev/sda")->set(key, value);
        int fd = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(probes::run(fd, *probe), kernel_tier_probe_line("sense-probe.out", c.probe));
        sys_close(fd);
    }
}

// Without the snapshot feature the simulated controller rejects the snapshot commands as the
// emulated one did: Invalid Opcode, nothing written into the buffer, a result field of 0.
TEST(SimKernelSense, NvmeProbesAnswerAsOnTheEmulatedController) {
    sim::machine().reset();
    sim::machine().find("/dev/nvme0")->set("snapshot-feature", "0");
    int fd = sys_open("/dev/nvme0", O_RDWR);
    ASSERT_GE(fd, 0);
    for (const probes::NvmeProbe& p : probes::kNvmeProbes)
        EXPECT_EQ(probes::run_nvme(fd, p), kernel_tier_probe_line("nvme-probe.out", p.name));
    sys_close(fd);
}

}  // namespace
