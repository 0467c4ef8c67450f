// The NVMe identify record as the kernel reads it, and the results the caller gets.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/nvme_passthru.h>
#include "sim/model/kernel.h"
#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Checks the NVMe admin command records the library hands the kernel and the results it returns to
// its caller. The fixture resets the machine, opens /dev/nvme0 and clears the simulated kernel
// trace. received copies the recorded command bytes into an nvme_passthru_cmd for field-by-field
// checks. The cases cover the identify selector, how results are passed on, the format, sanitize,
// log and namespace-identify commands, and the helpers that decode identify and log fields.
class NvmePassThru : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset();
        fd_ = sys_open("/dev/nvme0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        // The trace is cleared after open, so has_nvme shows only commands the test itself sent.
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
    // Selector 1 gives CNS 1 with nsid 0 whatever the second value. Selector 0 gives CNS 0 for
    // namespace 1, and any other selector falls back to nsid 0 and CNS 0.
    const Case cases[] = {
        {1, 1, 0, 0, 1},                            // Identify Controller, whatever the second value
        {1, 0, 0, 0, 1},          {0, 1, 0, 1, 0},  // Identify Namespace 1
        {7, 0, 0, 0, 0},                            // unknown selector: nsid 0, CNS 0
        {1, 0, 0xABCD1234, 0, 1},                   // cdw12 from nvme_identify13's fourth argument
    };
    for (const Case& c : cases) {
        // The buffer is zeroed and aligned, and its address must appear unchanged in the record's
        // addr field.
        alignas(8) unsigned char data[4096] = {};
        nvme_identify13(fd_, c.selector, c.unused, c.cdw12, data);
        ASSERT_TRUE(sim::kernel_trace().has_nvme);
        nvme_passthru_cmd cmd = received();
        nvme_passthru_cmd expected;
        // Zeroing the whole struct lets one memcmp check every unnamed field and padding byte as
        // zero.
        std::memset(&expected, 0, sizeof expected);
        expected.opcode = 0x06;
        expected.nsid = c.nsid;
        expected.addr = reinterpret_cast<uintptr_t>(data);
        expected.data_len = 4096;
        expected.cdw10 = c.cdw10;
        expected.cdw12 = c.cdw12;
        // result is copied from the record because the kernel fills it in.
        expected.result = cmd.result;  // written by the kernel
        EXPECT_EQ(std::memcmp(&cmd, &expected, sizeof cmd), 0) << c.selector << " " << c.cdw12;
    }
}

TEST_F(NvmePassThru, IdentifyWithoutCdw12SendsZero) {
    unsigned char data[4096];
    EXPECT_EQ(nvme_identify(fd_, 1, 1, data), 0);
    EXPECT_EQ(received().cdw12, 0u);
    // Byte 24 starts the Identify Controller model number field, so the simulated controller's
    // text there shows the buffer was filled.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 24, 20), "Tarvik NVMe SSD TN1T");
}

TEST_F(NvmePassThru, ResultsPassedOnUnchanged) {
    unsigned char data[4096];
    sim::Drive* d = sim::machine().find("/dev/nvme0");
    d->set("fail", "identify");
    EXPECT_EQ(nvme_identify(fd_, 1, 1, data), 0x4002) << "a rejected command yields its NVMe status";
    d->set("fail", "none");
    d->set("refuse", "identify");
    // A command the kernel refuses gives -1 rather than an NVMe status.
    EXPECT_EQ(nvme_identify(fd_, 1, 1, data), -1);
    nvme_passthru_cmd unknown;
    std::memset(&unknown, 0, sizeof unknown);
    unknown.opcode = 0xC5;
    EXPECT_EQ(nvme_submit_admin_passthru(fd_, &unknown), 0x4001);
    // An invalid descriptor also gives -1.
    EXPECT_EQ(nvme_submit_admin_passthru(-1, &unknown), -1);
}

// Each erase command's record exactly as the kernel receives it: opcode, namespace, command
// dwords, data length and time-out; every other field zero.
TEST_F(NvmePassThru, EraseCommandRecords) {
    // SANICAP 7 sets the three sanitize action bits, and the controller also gets FNA 4 and two
    // namespaces for every case below.
    sim::machine().find("/dev/nvme0")->set("sanicap", "7");
    sim::machine().find("/dev/nvme0")->set("fna", "4");
    sim::machine().find("/dev/nvme0")->set("namespaces", "2048,2048");
    alignas(8) unsigned char identify[4096] = {};
    NvmeSanitizeStatus status;
    struct Case {
        const char* what;
        std::function<int(int)> send;
        uint8_t opcode;
        uint32_t nsid, cdw10, cdw11, data_len, timeout_ms;
        bool data;
        int status = 0;  // what the simulated controller answers
    };
    NvmeSanitizeRequest overwrite;
    overwrite.action = NvmeSanitizeAction::Overwrite;
    overwrite.overwrite_passes = 3;
    overwrite.invert_between_passes = true;
    overwrite.pattern = 0xDEADBEEF;
    NvmeSanitizeRequest crypto_ause;
    crypto_ause.action = NvmeSanitizeAction::CryptoErase;
    crypto_ause.allow_unrestricted_exit = true;
    crypto_ause.pattern = 0x12345678;  // only an overwrite carries its pattern
    NvmeSanitizeRequest block_ndas;
    block_ndas.no_deallocate = true;
    // Sanitize puts the action in bits 0-2 (2 block, 3 overwrite, 4 crypto), AUSE at bit 3, the
    // overwrite passes at 4-7, invert at bit 8 and no-deallocate at bit 9. The overwrite pattern
    // goes in dword 11. The status log is Get Log Page 0x02 for log 0x81 over all namespaces, and
    // the upper half, 0x7F, asks for 128 dwords, the 512 bytes of data_len.
    const Case cases[] = {
        {"format ns 1, user data erase, LBAF 0",
         [](int fd) { return nvme_format_nvm(fd, 1, {}, NvmeSecureErase::UserData); }, 0x80, 1, 0x200, 0, 0,
         kNvmeFormatTimeoutMs, false},
        {"format all, crypto erase, LBAF 1",
         [](int fd) {
             return nvme_format_nvm(fd, kNvmeAllNamespaces, {1, false, 0, false}, NvmeSecureErase::Cryptographic);
         },
         0x80, 0xFFFFFFFF, 0x401, 0, 0, kNvmeFormatTimeoutMs, false},
        {"format keeps LBAF 21, metadata and protection",
         [](int fd) {
             // Format's dword 10 packs the LBAF's bits 0-3 low, metadata at bit 4, PI type at 5-7,
             // PI location at 8, the secure erase setting at 9-11 and the LBAF's high bits at
             // 12-13. LBAF 21 is 0x15, hence 0x5 and 0x1000. Only format carries
             // kNvmeFormatTimeoutMs.
             return nvme_format_nvm(fd, 2, {21, true, 1, true}, NvmeSecureErase::None);
         },
         0x80, 2, 0x5 | 0x10 | 0x20 | 0x100 | 0x1000, 0, 0, kNvmeFormatTimeoutMs, false, 0x4002},
        {"sanitize block erase", [](int fd) { return nvme_sanitize(fd, {}); }, 0x84, 0, 0x2, 0, 0, 0, false},
        {"sanitize block erase, no deallocate", [&](int fd) { return nvme_sanitize(fd, block_ndas); }, 0x84, 0, 0x202,
         0, 0, 0, false},
        {"sanitize crypto erase, AUSE", [&](int fd) { return nvme_sanitize(fd, crypto_ause); }, 0x84, 0, 0xC, 0, 0, 0,
         false},
        {"sanitize overwrite, 3 passes, inverted, pattern", [&](int fd) { return nvme_sanitize(fd, overwrite); }, 0x84,
         0, 0x3 | 0x30 | 0x100, 0xDEADBEEF, 0, 0, false},
        {"sanitize status log", [&](int fd) { return nvme_sanitize_status(fd, &status); }, 0x02, 0xFFFFFFFF, 0x007F0081,
         0, 512, 0, true},
        {"identify namespace 1", [&](int fd) { return nvme_identify_namespace(fd, 1, identify); }, 0x06, 1, 0, 0, 4096,
         0, true},
    };
    for (const Case& c : cases) {
        // This is set before each case so every command meets the controller in the same sanitize
        // state.
        sim::machine().find("/dev/nvme0")->set("sanitize-state", "none");
        sim::kernel_trace() = sim::KernelTrace{};
        // Each call returns the controller's answer unchanged: 0, or 0x4002 for the format that
        // keeps LBAF 21.
        EXPECT_EQ(c.send(fd_), c.status) << c.what;
        ASSERT_TRUE(sim::kernel_trace().has_nvme) << c.what;
        nvme_passthru_cmd cmd = received();
        EXPECT_EQ(cmd.opcode, c.opcode) << c.what;
        EXPECT_EQ(cmd.nsid, c.nsid) << c.what;
        EXPECT_EQ(cmd.cdw10, c.cdw10) << c.what;
        EXPECT_EQ(cmd.cdw11, c.cdw11) << c.what;
        EXPECT_EQ(cmd.data_len, c.data_len) << c.what;
        EXPECT_EQ(cmd.timeout_ms, c.timeout_ms) << c.what;
        EXPECT_EQ(cmd.addr != 0, c.data) << c.what;
        // ORing the remaining fields means a stray bit in any of them fails the check.
        EXPECT_EQ(cmd.flags | cmd.rsvd1 | cmd.cdw2 | cmd.cdw3 | cmd.cdw12 | cmd.cdw13 | cmd.cdw14 | cmd.cdw15 |
                      cmd.metadata_len,
                  0u)
            << c.what;
        EXPECT_EQ(cmd.metadata, 0u) << c.what;
    }
}

// The fields the erase commands read: FNA, SANICAP, the namespace's format and the status log.
TEST(NvmeEraseFields, IdentifyAndLogFields) {
    alignas(8) unsigned char ctrl[4096] = {};
    // Bytes 328-331 are SANICAP, read little-endian, so 0x06 and 0x80 give 0x80000006.
    ctrl[328] = 0x06;
    ctrl[331] = 0x80;  // a bit above the three actions: kept, not mistaken for one
    ctrl[524] = 0x05;
    const auto* id = reinterpret_cast<const NvmeIdentifyController*>(ctrl);
    EXPECT_EQ(id->sanitize_capabilities(), 0x80000006u);
    EXPECT_EQ(id->format_attributes(), 0x05);

    struct FormatCase {
        uint8_t flbas, dps;
        NvmeLbaFormat expected;
    };
    // FLBAS bits 0-3 and 6:5 give the format and bit 4 sets metadata at the end of each block. DPS
    // bits 0-2 give the PI type and bit 3 its position. For 0x65, the low bits are 5 and bits 6:5
    // are 3, hence 0x35.
    const FormatCase formats[] = {
        {0x00, 0x00, {0, false, 0, false}},
        {0x01, 0x00, {1, false, 0, false}},
        {0x13, 0x0A, {3, true, 2, true}},       // metadata at the end of each block, PI type 2 first
        {0x65, 0x00, {0x35, false, 0, false}},  // high bits 6:5 give formats above 15
    };
    for (const FormatCase& c : formats) {
        unsigned char ns[4096] = {};
        ns[26] = c.flbas;
        ns[29] = c.dps;
        NvmeLbaFormat f = nvme_current_format(ns);
        EXPECT_EQ(f.lbaf, c.expected.lbaf) << int(c.flbas);
        EXPECT_EQ(f.mset, c.expected.mset) << int(c.flbas);
        EXPECT_EQ(f.pi, c.expected.pi) << int(c.flbas);
        EXPECT_EQ(f.pil, c.expected.pil) << int(c.flbas);
        // Sent back unchanged in Format NVM's dword 10.
        nvme_passthru_cmd cmd = nvme_format_command(1, f, NvmeSecureErase::None);
        // Dword 10 is decoded with the encoder's layout: for LBAF 0x35, the low nibble 5 and bits
        // 12-13 of 3 rebuild 0x35.
        NvmeLbaFormat back{static_cast<uint8_t>((cmd.cdw10 & 0xF) | ((cmd.cdw10 >> 12) & 3) << 4),
                           (cmd.cdw10 & 0x10) != 0, static_cast<uint8_t>((cmd.cdw10 >> 5) & 7),
                           (cmd.cdw10 & 0x100) != 0};
        EXPECT_EQ(back.lbaf, f.lbaf);
        EXPECT_EQ(back.pi, f.pi);
    }

    struct LogCase {
        std::vector<uint8_t> bytes;
        NvmeSanitizeState state;
        unsigned percent;
        uint32_t cdw10;
    };
    // Bytes 0-1 are progress out of 65536, byte 2 picks the state, byte 3 holds the global erased
    // bit, and bytes 4-7 are dword 10 of the last sanitize. Progress 0x8000 gives 50 and 0xFFFF
    // gives 99, rounded down.
    const LogCase logs[] = {
        {{0xFF, 0xFF, 0x00, 0x00}, NvmeSanitizeState::Never, 99, 0},
        {{0x00, 0x80, 0x02, 0x00, 0x04, 0, 0, 0}, NvmeSanitizeState::InProgress, 50, 4},
        {{0xFF, 0xFF, 0x01, 0x01, 0x02, 0x02, 0, 0}, NvmeSanitizeState::Completed, 99, 0x202},  // global erased bit
        {{0, 0, 0x03, 0x00, 0x02}, NvmeSanitizeState::Failed, 0, 2},
        {{0, 0, 0x04, 0x00}, NvmeSanitizeState::CompletedNoDeallocate, 0, 0},
    };
    for (const LogCase& c : logs) {
        unsigned char log[512] = {};
        std::memcpy(log, c.bytes.data(), c.bytes.size());
        NvmeSanitizeStatus s = nvme_parse_sanitize_status(log);
        EXPECT_EQ(s.state(), c.state) << int(c.bytes[2]);
        EXPECT_EQ(s.percent(), c.percent) << int(c.bytes[2]);
        EXPECT_EQ(s.cdw10, c.cdw10) << int(c.bytes[2]);
    }
}

}  // namespace
