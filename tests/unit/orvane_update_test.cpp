// The Orvane update path on the simulated controller: FW.BIN in pieces of 128 sectors, and the
// info block read, stamped and written back three times around it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <morrowkeep/firmware/info_block.h>
#include <morrowkeep/firmware/orvane_update.h>
#include <morrowkeep/firmware/settings.h>
#include "firmware_sim_fixture.h"
#include "sim/model/machine.h"
#include "sim/model/microcode.h"
#include "support/files.h"
#include "support/process.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Tests the Orvane firmware path on the simulated controller. DownloadMicrocode_Orvane reads
// FW.BIN from the working directory, which the fixture moves into a fresh temporary directory, and
// sends it unpatched in pieces of at most 128 sectors. Getdevinfo_Orvane wraps that download with
// unlock commands, reads of system info and of the info block, a pre-format in work mode 2, and
// three write-backs of the stamped block. SetUp closes any earlier descriptor, rebuilds the
// machine and sets gWorkMode and gNewFW, so each looping case starts alike.
std::string image(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 13 + 5) % 253);
    return bytes;
}

class OrvaneUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // Cases call SetUp again, so the descriptor from the last call is closed before the
        // machine is rebuilt.
        if (fd_ >= 0) sys_close(fd_);
        fwtest::fresh_machine();
        gWorkMode = 0;
        // These eight bytes reappear at the start of Getdevinfo_Orvane's expected output once the
        // info block is read.
        std::memcpy(gNewFW, "NEWFW001", 8);
        drive_ = sim::machine().find("/dev/sda");
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { sys_close(fd_); }
    void firmware_file(const std::string& bytes) { write_file(dir_.path() + "/FW.BIN", bytes); }

    TempDir dir_;
    // It is declared after dir_, and members are built in declaration order, so the directory
    // exists before the working directory moves into it.
    WorkingDirectory cwd_{dir_.path()};
    sim::Drive* drive_ = nullptr;
    int fd_ = -1;
    // It is handed where the functions take path arguments, while FW.BIN is still looked up in the
    // working directory, as the missing-file message shows.
    char unused_[8] = "unused";
};

TEST_F(OrvaneUpdate, DownloadSendsFwBinInPiecesOf128Sectors) {
    struct Case {
        size_t length;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;  // offset, sectors
    };
    // 131072 bytes are 256 sectors: two full pieces and a 0-sector piece at 256. 1000 bytes fit
    // one 2-sector piece, and 129 sectors end with a 1-sector piece. A closing 0-sector piece
    // appears only when the count fills whole pieces.
    const Case cases[] = {
        {131072, {{0, 128}, {128, 128}, {256, 0}}},
        {1000, {{0, 2}}},
        {65536 + 512, {{0, 128}, {128, 1}}},
    };
    for (const Case& c : cases) {
        SetUp();
        const std::string bytes = image(c.length);
        firmware_file(bytes);
        int result = -1;
        std::string out = capture_stdout([&] { result = DownloadMicrocode_Orvane(fd_, unused_); });
        EXPECT_EQ(out, "") << c.length;
        EXPECT_EQ(result, 1) << c.length;
        std::vector<sim::MicrocodeSegment> segments = sim::microcode_segments(*drive_);
        ASSERT_EQ(segments.size(), c.pieces.size()) << c.length;
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].device, 0xA0);
            EXPECT_EQ(segments[i].offset, c.pieces[i].first) << c.length << " piece " << i;
            EXPECT_EQ(segments[i].sectors, c.pieces[i].second) << c.length << " piece " << i;
        }
        std::vector<uint8_t> received = sim::microcode_image(*drive_);
        std::vector<uint8_t> expected(bytes.begin(), bytes.end());
        expected.resize((c.length + 511) / 512 * 512, 0);
        EXPECT_TRUE(received == expected) << c.length << ": the image unpatched, zero-filled to whole sectors";
    }
}

TEST_F(OrvaneUpdate, DownloadFailures) {
    struct Case {
        const char* what;
        size_t length;
        std::string fault;
        std::string out;
    };
    // The number in brackets is 1 for a full piece and 2 for the last one, and the sector is the
    // piece's offset, so fail-at=3 hits the 0-sector closing piece at 256.
    const Case cases[] = {
        {"a full piece", 131072, "fail-at=2", "DownloadMicrocode(1) failed in sector: 128 \n"},
        {"the last piece", 131072, "fail-at=3", "DownloadMicrocode(2) failed in sector: 256 \n"},
        {"the only piece, refused by the kernel", 1000, "refuse-at=1", "DownloadMicrocode(2) failed in sector: 0 \n"},
    };
    for (const Case& c : cases) {
        SetUp();
        firmware_file(image(c.length));
        size_t eq = c.fault.find('=');
        drive_->set(c.fault.substr(0, eq), c.fault.substr(eq + 1));
        int result = -1;
        std::string out = capture_stdout([&] { result = DownloadMicrocode_Orvane(fd_, unused_); });
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(result, 0) << c.what;
    }
    SetUp();
    // With the file removed, the message shows the path built from the working directory.
    unlink((dir_.path() + "/FW.BIN").c_str());
    int result = -1;
    std::string out = capture_stdout([&] { result = DownloadMicrocode_Orvane(fd_, unused_); });
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(out, std::string("BinFilePath:") + cwd + "/FW.BIN\nCan't find bin file\n");
    EXPECT_EQ(result, 0);
}

TEST_F(OrvaneUpdate, AnEmptyFwBinIsRefusedBeforeAnythingIsSent) {
    // In both work modes the size is checked before the first unlock and before any pre-format.
    for (int mode : {0, 2}) {
        SetUp();
        gWorkMode = mode;
        firmware_file("");
        int result = -1;
        std::string out = capture_stdout([&] { result = Getdevinfo_Orvane(fd_, unused_, unused_); });
        EXPECT_EQ(out, "Bin file is empty\nDownload Microcode Failed \n") << mode;
        EXPECT_EQ(result, 0) << mode;
        EXPECT_TRUE(fwtest::sent().empty()) << mode << ": no unlock, no pre-format, no download";
    }
    SetUp();
    firmware_file("");
    int result = -1;
    std::string out = capture_stdout([&] { result = DownloadMicrocode_Orvane(fd_, unused_); });
    // Called directly, only the refusal line is printed, without the failure line
    // Getdevinfo_Orvane adds.
    EXPECT_EQ(out, "Bin file is empty\n");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fwtest::sent().empty());
}

TEST_F(OrvaneUpdate, AnImageWhoseOffsetsDoNotFitSixteenBitsIsRefusedBeforeAnythingIsSent) {
    // The closing command sits at the offset after the last whole piece: 65,535 sectors end with
    // 127 sectors at 65,408; 65,536 would close with 0 sectors at 65,536, which wraps to 0.
    struct Case {
        long length;
        bool taken;
    };
    // 65534 * 512 + 1 bytes round up to 65535 sectors and are taken, while anything one byte past
    // 65535 sectors is refused.
    const Case cases[] = {
        {65534L * 512 + 1, true}, {65535L * 512, true},      {65535L * 512 + 1, false},
        {65536L * 512, false},    {65536L * 512 + 1, false},
    };
    const std::string refusal = "Bin file too large: at most 65535 sectors\n";
    for (const Case& c : cases) {
        SetUp();
        const std::string path = dir_.path() + "/FW.BIN";
        write_file(path, "");
        ASSERT_EQ(truncate(path.c_str(), c.length), 0);
        int result = -1;
        std::string out = capture_stdout([&] { result = DownloadMicrocode_Orvane(fd_, unused_); });
        EXPECT_EQ(out, c.taken ? "" : refusal) << c.length;
        EXPECT_EQ(result, c.taken ? 1 : 0) << c.length;
        std::vector<sim::MicrocodeSegment> segments = sim::microcode_segments(*drive_);
        if (!c.taken) {
            EXPECT_TRUE(fwtest::sent().empty()) << c.length;
            continue;
        }
        // 65535 sectors are 511 full pieces plus 127 sectors, which makes 512 segments.
        ASSERT_EQ(segments.size(), 512u) << c.length;
        EXPECT_EQ(segments.back().offset, 65408u) << c.length;
        EXPECT_EQ(segments.back().sectors, 127u) << c.length;
    }
    SetUp();
    const std::string path = dir_.path() + "/FW.BIN";
    // FW.BIN still exists from the loop, so truncate can size it to 65536 sectors for the
    // Getdevinfo_Orvane path.
    ASSERT_EQ(truncate(path.c_str(), 65536L * 512), 0);
    int result = -1;
    std::string out = capture_stdout([&] { result = Getdevinfo_Orvane(fd_, unused_, unused_); });
    EXPECT_EQ(out, refusal + "Download Microcode Failed \n");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fwtest::sent().empty());
}

TEST_F(OrvaneUpdate, UpdateStampsTheInfoBlockAndWritesItThreeTimes) {
    struct Case {
        int work_mode;
        std::string out;
        long long slept;
        long long preformats;
    };
    // Mode 2 adds one pre-format and 2 to the sleep count, while the rest, 5 + 2 + 6 + 3 * 3 = 22,
    // is the same in both modes.
    const Case cases[] = {
        {0, "NEWFW001Download Microcode....ok\n", 5 + 2 + 6 + 3 * 3, 0},
        {2, "NEWFW001pre-format....ok\nDownload Microcode....ok\n", 2 + 5 + 2 + 6 + 3 * 3, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        gWorkMode = c.work_mode;
        firmware_file(image(70000));
        std::vector<uint8_t> before(512);
        for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 3);
        drive_->blob("infoblock") = before;
        std::vector<uint8_t> expected = before;
        // SetInfoBlk is applied to a copy to predict the stamped block, and what it prints is
        // discarded.
        capture_stdout([&] { SetInfoBlk(expected.data()); });
        // The count is taken before the update so only the update's own sleeps are measured.
        long long slept = sim::machine().host.slept;
        int result = -1;
        std::string out = capture_stdout([&] { result = Getdevinfo_Orvane(fd_, unused_, unused_); });
        EXPECT_EQ(out, c.out) << c.work_mode;
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(*drive_->find_blob("infoblock") == expected) << "the stamped block was written back";
        EXPECT_EQ(fwtest::sent_named("writeinfo").size(), 3u);
        EXPECT_EQ(drive_->num("preformats"), c.preformats);
        EXPECT_EQ(sim::machine().host.slept - slept, c.slept);
    }
}

TEST_F(OrvaneUpdate, UpdateStopsAtTheStepThatFails) {
    // Commands of a clean run in mode 2 with a 2-piece FW.BIN: 1 unlock, 2 READSYSINFO, 3 unlock,
    // 4 READINFO, 5 unlock, 6 pre-format, 7 and 8 the download, then unlock and WRITEINFO thrice.
    struct Case {
        int failing;
        std::string out;
    };
    const std::string stamped = "NEWFW001";
    // NEWFW001 appears only once READINFO at command 4 has succeeded, so cases 1 to 4 print none.
    // Case 13 falls in the write-back and prints the same WRITEINFO line as case 9, so the text
    // does not tell which write failed.
    const Case cases[] = {
        {1, "SETIMMX Failed R\n"},
        {2, "READSYSINFO Failed \n"},
        {3, "SETIMMX Failed R\n"},
        {4, "READINFO Failed \n"},
        {5, stamped + "SETIMMX Failed P\n"},
        {6, stamped + "pre-format....pre-format Failed\n"},
        {7, stamped + "pre-format....ok\nDownload Microcode....DownloadMicrocode(2) failed in sector: 0 \n"
                      "Download Microcode Failed \n"},
        {8, stamped + "pre-format....ok\nDownload Microcode....ok\nSETIMMX Failed W\n"},
        {9, stamped + "pre-format....ok\nDownload Microcode....ok\nWRITEINFO Failed\n"},
        {13, stamped + "pre-format....ok\nDownload Microcode....ok\nWRITEINFO Failed\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        gWorkMode = 2;
        firmware_file(image(1000));
        // fail-at makes the drive fail the command with that count, counted as above.
        drive_->set("fail-at", std::to_string(c.failing));
        int result = -1;
        std::string out = capture_stdout([&] { result = Getdevinfo_Orvane(fd_, unused_, unused_); });
        EXPECT_EQ(out, c.out) << "command " << c.failing;
        // A failure at any of these commands makes the whole update return 0.
        EXPECT_EQ(result, 0) << "command " << c.failing;
    }
}

}  // namespace
