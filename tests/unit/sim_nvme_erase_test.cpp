// SPDX-License-Identifier: Apache-2.0
// The simulated NVMe controller's erasures: Format NVM as FNA says it reaches, Sanitize as SANICAP
// offers it, run in virtual time with the Sanitize Status log's progress, the commands refused
// while it runs, a failed sanitize, and a format outlasting its time-out.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/nvme_passthru.h>
#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Every test starts from a reset machine whose /dev/nvme0 has three namespaces. That is why
// namespace-data reads back as three comma-separated values, and why namespace 4 is out of range.
class SimNvmeErase : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset();
        drive().set("namespaces", "2048,4096,1024");
        fd_ = sys_open("/dev/nvme0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { sys_close(fd_); }
    sim::Drive& drive() { return *sim::machine().find("/dev/nvme0"); }
    // Returns what nvme_format_nvm returns: 0 on success; the NVMe status, with 4000h as the Do
    // Not Retry bit, when the controller rejects the command; or -1 with errno when the driver
    // ends it.
    int format(uint32_t nsid, NvmeSecureErase ses, uint8_t lbaf = 0) {
        return nvme_format_nvm(fd_, nsid, {lbaf, false, 0, false}, ses);
    }
    // The pattern shows only in the result of an Overwrite, as pattern-a5a5a5a5 in namespace-data.
    int sanitize(NvmeSanitizeAction action, uint32_t pattern = 0) {
        NvmeSanitizeRequest r;
        r.action = action;
        r.pattern = pattern;
        return nvme_sanitize(fd_, r);
    }
    // Holds -1 until SetUp opens the controller; TearDown closes it.
    int fd_ = -1;
};

// FNA bit 0 spreads any format to every namespace, bit 1 spreads a secure erase, and bit 2 offers
// the cryptographic erase. So fna 3 lacks bit 2 and a crypto erase ends with 4002h. With fna 2 and
// no secure erase, only namespace 1 is reached, giving zero,data,data.
TEST_F(SimNvmeErase, FormatReachesWhatFnaSays) {
    struct Case {
        const char* what;
        const char* fna;
        uint32_t nsid;
        NvmeSecureErase ses;
        uint8_t lbaf;
        int status;
        const char* data;  // namespace-data afterwards ("data": untouched, as it was set)
    };
    // Namespaces 0 and 4 both end with 400Bh: neither is one of the three namespaces nor the
    // broadcast FFFFFFFFh. LBA format 2 is one the drive lacks, so it ends with 410Ah.
    const Case cases[] = {
        {"one namespace, user data", "0", 2, NvmeSecureErase::UserData, 0, 0, "data,zero,data"},
        {"all by FFFFFFFFh", "0", kNvmeAllNamespaces, NvmeSecureErase::UserData, 0, 0, "zero,zero,zero"},
        {"FNA bit 0: any format formats all", "1", 3, NvmeSecureErase::None, 0, 0, "zero,zero,zero"},
        {"FNA bit 1: a secure erase erases all", "2", 1, NvmeSecureErase::UserData, 0, 0, "zero,zero,zero"},
        {"FNA bit 1, no secure erase: the one", "2", 1, NvmeSecureErase::None, 0, 0, "zero,data,data"},
        {"crypto erase offered", "4", 1, NvmeSecureErase::Cryptographic, 0, 0, "noise,data,data"},
        {"crypto erase not offered", "3", 1, NvmeSecureErase::Cryptographic, 0, 0x4002, "data"},
        {"a namespace that is not there", "0", 4, NvmeSecureErase::UserData, 0, 0x400B, "data"},
        {"namespace 0", "0", 0, NvmeSecureErase::UserData, 0, 0x400B, "data"},
        {"a format it lacks", "0", 1, NvmeSecureErase::UserData, 2, 0x410A, "data"},
    };
    // namespace-data and the formats counter are reset before each case. A rejected format
    // therefore leaves the single value data and a count of 0, and an accepted one counts exactly
    // 1.
    for (const Case& c : cases) {
        drive().set("namespace-data", "data");
        drive().set("formats", "0");
        drive().set("fna", c.fna);
        EXPECT_EQ(format(c.nsid, c.ses, c.lbaf), c.status) << c.what;
        EXPECT_EQ(drive().get("namespace-data"), c.data) << c.what;
        EXPECT_EQ(drive().get("formats"), c.status ? "0" : "1") << c.what;
    }
}

// Byte 134 is the data size of LBA format descriptor 1, since descriptors start at byte 128 and
// take four bytes each; 12 means 2^12 = 4096 bytes. The namespace size at byte 0 falls by 4096 /
// 512 = 8.
TEST_F(SimNvmeErase, FormatKeepsTheFormatItIsGivenAndIdentifyShowsIt) {
    EXPECT_EQ(format(1, NvmeSecureErase::UserData, 1), 0);
    alignas(8) unsigned char ns[4096] = {};
    ASSERT_EQ(nvme_identify_namespace(fd_, 2, ns), 0);
    EXPECT_EQ(nvme_current_format(ns).lbaf, 1);
    EXPECT_EQ(ns[134], 12) << "format 1: 4096-byte blocks";
    EXPECT_EQ(get_le32(ns), 4096u / 8) << "the same bytes in an eighth as many blocks";
}

// A format of 7200 seconds outlasts kNvmeFormatTimeoutMs, so the driver gives up with EINTR after
// exactly that much virtual time and leaves the data as it was. The next format, of 600 seconds,
// then moves the clock on by 600 more, on top of the time-out already spent.
TEST_F(SimNvmeErase, FormatPastItsTimeOutIsEndedByTheDriver) {
    drive().set("format-seconds", "7200");
    time_t before = sim::machine().now();
    errno = 0;
    EXPECT_EQ(format(1, NvmeSecureErase::UserData), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(sim::machine().now() - before, kNvmeFormatTimeoutMs / 1000);
    EXPECT_EQ(drive().get("namespace-data"), "data");
    drive().set("format-seconds", "600");
    EXPECT_EQ(format(1, NvmeSecureErase::UserData), 0) << "ten minutes fit in the format's time-out";
    EXPECT_EQ(sim::machine().now() - before, kNvmeFormatTimeoutMs / 1000 + 600);
}

// The fna and sanicap keys come back unchanged in Identify Controller's format and sanitize
// fields.
TEST_F(SimNvmeErase, IdentifyControllerCarriesFnaAndSanicap) {
    drive().set("fna", "5");
    drive().set("sanicap", "6");
    NvmeIdentifyController id{};
    ASSERT_EQ(nvme_identify(fd_, 1, 1, id.bytes), 0);
    EXPECT_EQ(id.format_attributes(), 5);
    EXPECT_EQ(id.sanitize_capabilities(), 6u);
}

// SANICAP bit 0 offers crypto erase, bit 1 block erase and bit 2 overwrite; sanicap 5 is crypto
// plus overwrite, so a block erase gets 4002h. With no sanitize-seconds set, an accepted sanitize
// is already Completed when the log is read. A rejected one leaves the state that was reset to
// none, which reads as Never.
TEST_F(SimNvmeErase, SanitizeRunsAsSanicapOffersIt) {
    struct Case {
        NvmeSanitizeAction action;
        const char* sanicap;
        int status;
        const char* data;
    };
    const Case cases[] = {
        {NvmeSanitizeAction::BlockErase, "2", 0, "zero,zero,zero"},
        {NvmeSanitizeAction::CryptoErase, "1", 0, "noise,noise,noise"},
        {NvmeSanitizeAction::Overwrite, "4", 0, "pattern-a5a5a5a5,pattern-a5a5a5a5,pattern-a5a5a5a5"},
        {NvmeSanitizeAction::BlockErase, "5", 0x4002, "data"},
        {NvmeSanitizeAction::CryptoErase, "6", 0x4002, "data"},
        {NvmeSanitizeAction::Overwrite, "3", 0x4002, "data"},
        {NvmeSanitizeAction::BlockErase, "0", 0x4002, "data"},
    };
    for (const Case& c : cases) {
        drive().set("namespace-data", "data");
        drive().set("sanitize-state", "none");
        drive().set("sanicap", c.sanicap);
        EXPECT_EQ(sanitize(c.action, 0xA5A5A5A5), c.status) << c.sanicap;
        EXPECT_EQ(drive().get("namespace-data"), c.data) << c.sanicap;
        NvmeSanitizeStatus s;
        ASSERT_EQ(nvme_sanitize_status(fd_, &s), 0);
        EXPECT_EQ(s.state(), c.status ? NvmeSanitizeState::Never : NvmeSanitizeState::Completed) << c.sanicap;
        if (!c.status) {
            // The log keeps the sanitize command's dword 10, whose low three bits are the action.
            EXPECT_EQ(s.cdw10 & 7, static_cast<uint32_t>(c.action));
        }
    }
}

// While it runs the log shows its progress and the controller refuses all but Identify, Get Log
// Page and Sanitize (which says a sanitize is in progress); afterwards it takes everything again.
TEST_F(SimNvmeErase, ASanitizeUnderWayShowsItsProgressAndHoldsOffOtherCommands) {
    // The sanitize takes 400 seconds; after 100 seconds of virtual sleep the log shows 100 / 400 =
    // 25 percent and a block-erase estimate of 400.
    drive().set("sanicap", "7");
    drive().set("sanitize-seconds", "400");
    ASSERT_EQ(sanitize(NvmeSanitizeAction::BlockErase), 0);
    sys_sleep(100);
    NvmeSanitizeStatus s;
    ASSERT_EQ(nvme_sanitize_status(fd_, &s), 0);
    EXPECT_EQ(s.state(), NvmeSanitizeState::InProgress);
    EXPECT_EQ(s.percent(), 25u);
    EXPECT_EQ(s.block_erase_seconds, 400u);

    NvmeIdentifyController id{};
    EXPECT_EQ(nvme_identify(fd_, 1, 1, id.bytes), 0);
    // Format, a second sanitize and the snapshot receive all end with 001Dh, Sanitize In Progress,
    // while Identify still succeeds.
    EXPECT_EQ(format(1, NvmeSecureErase::UserData), 0x001D);
    EXPECT_EQ(sanitize(NvmeSanitizeAction::CryptoErase), 0x001D);
    unsigned char record[512] = {};
    nvme_passthru_cmd receive;
    std::memset(&receive, 0, sizeof receive);
    // Opcode and cdw12 are those of a well-formed snapshot receive, so the refusal can only come
    // from the running sanitize.
    receive.opcode = 0xEE;  // the snapshot channel's receive
    receive.addr = reinterpret_cast<uintptr_t>(record);
    receive.data_len = sizeof record;
    receive.cdw12 = 0xEE000002;
    EXPECT_EQ(nvme_submit_admin_passthru(fd_, &receive), 0x001D);

    // 100 + 300 seconds reach the 400-second end, after which a format is taken again.
    sys_sleep(300);
    ASSERT_EQ(nvme_sanitize_status(fd_, &s), 0);
    EXPECT_EQ(s.state(), NvmeSanitizeState::Completed);
    EXPECT_EQ(format(1, NvmeSecureErase::UserData), 0);
}

// With sanitize-fails set, the command itself is accepted and the failure shows only in the log.
// The log keeps Failed until an Exit Failure Mode sanitize.
TEST_F(SimNvmeErase, AFailedSanitizeIsSoInTheLogUntilTheFailureModeIsLeft) {
    drive().set("sanicap", "2");
    drive().set("sanitize-fails", "1");
    ASSERT_EQ(sanitize(NvmeSanitizeAction::BlockErase), 0);
    NvmeSanitizeStatus s;
    ASSERT_EQ(nvme_sanitize_status(fd_, &s), 0);
    EXPECT_EQ(s.state(), NvmeSanitizeState::Failed);
    ASSERT_EQ(sanitize(NvmeSanitizeAction::ExitFailureMode), 0);
    ASSERT_EQ(nvme_sanitize_status(fd_, &s), 0);
    EXPECT_NE(s.state(), NvmeSanitizeState::Failed);
}

// A fail key makes the named command end with 4002h; a refuse key makes the ioctl return -1. Both
// keys, and the sanitize state, are reset first, so each case faults only its own command.
TEST_F(SimNvmeErase, FaultsByCommandName) {
    drive().set("sanicap", "7");
    struct Case {
        const char* key;
        const char* name;
        int format_result, sanitize_result, log_result;
    };
    const Case cases[] = {
        {"fail", "format-nvm", 0x4002, 0, 0},
        {"refuse", "sanitize", 0, -1, 0},
        {"fail", "sanitize-log", 0, 0, 0x4002},
    };
    for (const Case& c : cases) {
        drive().set("fail", "none");
        drive().set("refuse", "none");
        drive().set(c.key, c.name);
        drive().set("sanitize-state", "none");
        NvmeSanitizeStatus s;
        EXPECT_EQ(format(1, NvmeSecureErase::UserData), c.format_result) << c.name;
        EXPECT_EQ(sanitize(NvmeSanitizeAction::CryptoErase), c.sanitize_result) << c.name;
        EXPECT_EQ(nvme_sanitize_status(fd_, &s), c.log_result) << c.name;
    }
}

}  // namespace
