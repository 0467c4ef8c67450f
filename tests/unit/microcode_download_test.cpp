// DownloadMicrocode on the simulated drive: the pieces it sends, the IDENTIFY template it
// patches and the seal of the last sector.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <morrowkeep/firmware/microcode_download.h>
#include <morrowkeep/firmware/settings.h>
#include "sim/model/identity.h"
#include "sim/model/machine.h"
#include "sim/model/microcode.h"
#include "support/files.h"
#include "support/process.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Runs DownloadMicrocode against the simulated drive and checks what it sends: how an image is
// split into pieces, the size lines it prints, the checksum seal on the last sector, the IDENTIFY
// fields copied into the image's template, settings-file overrides and the failure paths. image
// builds a position-dependent byte pattern so misplaced bytes show. The fixture resets the
// machine, gives the drive its own serial, firmware and model, opens it and clears SettingPath.
// The looping tests call SetUp again for each case to start from that state. pieces and identify
// read back what the simulated drive recorded and reports.
std::string image(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

struct Piece {
    uint32_t offset, sectors;
};

class MicrocodeDownload : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset();
        drive_ = sim::machine().find("/dev/sda");
        drive_->set("serial", "SERIAL-OF-THE-DRIVE");
        drive_->set("firmware", "OLDFW123");
        drive_->set("model", "Drive Model Of Its Own");
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
        // An empty SettingPath means no settings file is read, and only the settings test fills
        // it.
        SettingPath[0] = '\0';
    }
    void TearDown() override { sys_close(fd_); }

    int download(const std::string& bytes, std::string* out) {
        const std::string path = dir_.path() + "/image.bin";
        write_file(path, bytes);
        testing::internal::CaptureStdout();
        int r = DownloadMicrocode(fd_, const_cast<char*>(path.c_str()));
        *out = testing::internal::GetCapturedStdout();
        return r;
    }
    std::vector<Piece> pieces() {
        std::vector<Piece> p;
        for (const sim::MicrocodeSegment& s : sim::microcode_segments(*drive_)) {
            EXPECT_EQ(s.subcommand, 0x03);
            EXPECT_EQ(s.device, 0xE0);
            // Every piece must carry exactly its sector count of data at 512 bytes a sector,
            // besides the same subcommand and device values.
            EXPECT_EQ(s.data.size(), s.sectors * 512u);
            p.push_back({s.offset, s.sectors});
        }
        return p;
    }
    // The drive's own IDENTIFY data.
    std::vector<uint8_t> identify() {
        std::vector<uint8_t> id(512);
        sim::build_ata_identify(*drive_, id.data());
        return id;
    }

    TempDir dir_;
    sim::Drive* drive_ = nullptr;
    int fd_ = -1;
};

TEST_F(MicrocodeDownload, PiecesOffsetsAndTheSeal) {
    struct Case {
        size_t length;
        std::vector<Piece> pieces;
        bool patched;
    };
    // All sectors but the last go in pieces of at most 128 sectors, then the last sector alone at
    // its own offset. When the leading count is 0 or 128, a zero-sector piece closes it. For
    // example, 1 sector gives {0,0},{0,1} and 129 give {0,128},{128,0},{128,1}, while 300 give
    // 128, 128 and 43 before {299,1}. Only the images of one or two sectors are expected
    // unpatched.
    const Case cases[] = {
        {1000, {{0, 1}, {1, 1}}, false},
        {512, {{0, 0}, {0, 1}}, false},
        {129 * 512, {{0, 128}, {128, 0}, {128, 1}}, true},
        {256 * 512, {{0, 128}, {128, 127}, {255, 1}}, true},
        {300 * 512 - 7, {{0, 128}, {128, 128}, {256, 43}, {299, 1}}, true},
    };
    for (const Case& c : cases) {
        SetUp();
        std::string out;
        const std::string bytes = image(c.length);
        ASSERT_EQ(download(bytes, &out), 1) << c.length;
        // Sectors round up: 1000 bytes make 2, and 300 * 512 - 7 bytes make 300.
        const size_t sectors = (c.length + 511) / 512;
        EXPECT_EQ(
            out, "FwBinSize = " + std::to_string(c.length) + " bytes\nTotalSector = " + std::to_string(sectors) + "\n");
        std::vector<Piece> got = pieces();
        ASSERT_EQ(got.size(), c.pieces.size()) << c.length;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, c.pieces[i].offset) << c.length << " piece " << i;
            EXPECT_EQ(got[i].sectors, c.pieces[i].sectors) << c.length << " piece " << i;
        }
        // All bytes sent add up to 0 modulo 256, but byte 510 of the last sector.
        unsigned sum = 0;
        std::vector<sim::MicrocodeSegment> segments = sim::microcode_segments(*drive_);
        for (const sim::MicrocodeSegment& s : segments)
            for (uint8_t b : s.data) sum += b;
        // The last recorded piece is the one-sector seal, so this drops its byte 510 from the sum.
        sum -= segments.back().data[510];
        EXPECT_EQ(sum % 256, 0u) << c.length;
        // The drive received the image, but for the template, the zero fill and byte 511 of the seal.
        std::vector<uint8_t> received = sim::microcode_image(*drive_);
        ASSERT_EQ(received.size(), sectors * 512);
        std::vector<uint8_t> expected(bytes.begin(), bytes.end());
        expected.resize(sectors * 512, 0);
        if (c.patched) {
            std::vector<uint8_t> id = identify();
            for (int range : {20, 46, 54, 216}) {
                // Each IDENTIFY range r lands at byte 76 + r of the image: 20 bytes at 20, 8 at
                // 46, 40 at 54 and 16 at 216.
                int width = range == 20 ? 20 : range == 46 ? 8 : range == 54 ? 40 : 16;
                std::memcpy(&expected[76 + range], &id[range], width);
            }
        }
        // The seal's last byte is not predicted from the image, so it is taken from what the drive
        // received.
        expected.back() = received.back();
        EXPECT_TRUE(received == expected) << c.length;
    }
}

TEST_F(MicrocodeDownload, SettingsFileReplacesFirmwareAndModelOfTwoOrMoreCharacters) {
    struct Case {
        const char* settings;
        std::string firmware;  // template bytes 46..53, empty for the drive's own
        std::string model;     // template bytes 54..93, empty for the drive's own
    };
    // Each value is stored with the bytes of each pair swapped and zero-filled to the field's
    // width. "AB" becomes "BA" and six zeros, and "New Model" becomes "eN woMed\0l" and 30 zeros.
    // One-character values, another section and no file all leave the drive's own fields.
    const Case cases[] = {
        {"[IDTable]\nfwVer=AB\nModel=New Model\n", std::string("BA\0\0\0\0\0\0", 8),
         std::string("eN woMed\0l", 10) + std::string(30, '\0')},
        {"[IDTable]\nfwVer=S\nModel=X\n", "", ""},
        {"[Other]\nfwVer=AB\n", "", ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.settings) {
            write_file(dir_.path() + "/settings.ini", c.settings);
            std::strcpy(SettingPath, (dir_.path() + "/settings.ini").c_str());
        }
        std::string out;
        ASSERT_EQ(download(image(129 * 512), &out), 1);
        // The whole template sits in the first piece, which holds 128 sectors of this 129-sector
        // image.
        std::vector<uint8_t> first = sim::microcode_segments(*drive_).front().data;
        std::vector<uint8_t> id = identify();
        std::string firmware(reinterpret_cast<char*>(&first[76 + 46]), 8);
        std::string model(reinterpret_cast<char*>(&first[76 + 54]), 40);
        EXPECT_EQ(firmware, c.firmware.empty() ? std::string(reinterpret_cast<char*>(&id[46]), 8) : c.firmware)
            << (c.settings ? c.settings : "no settings file");
        EXPECT_EQ(model, c.model.empty() ? std::string(reinterpret_cast<char*>(&id[54]), 40) : c.model)
            << (c.settings ? c.settings : "no settings file");
        EXPECT_EQ(std::memcmp(&first[76 + 20], &id[20], 20), 0) << "serial number from the drive";
        EXPECT_EQ(std::memcmp(&first[76 + 216], &id[216], 16), 0) << "world wide name from the drive";
        // OrgIDTable must equal the drive's IDENTIFY data even when the settings file changed what
        // was sent.
        EXPECT_EQ(std::memcmp(OrgIDTable, id.data(), 512), 0);
    }
}

TEST_F(MicrocodeDownload, Failures) {
    struct Case {
        const char* what;
        std::string image;  // empty name: no file
        const char* fault;
        const char* out;
    };
    // The 1000-byte image goes as two one-sector pieces, so fail-at values 2 and 3 reach the first
    // piece and the seal, as the case names say. In both cases the size lines are printed with no
    // error text, and the result is 0.
    const Case cases[] = {
        {"identify fails", image(1000), "fail=identify", "Identify failed \n"},
        {"no image file", "", "fail=none", "Can't find bin file\n"},
        {"empty image", std::string(), "fail=none", "FwBinSize = 0 bytes\nTotalSector = 0\nBin file is empty\n"},
        {"a piece the drive rejects", image(1000), "fail-at=2", "FwBinSize = 1000 bytes\nTotalSector = 2\n"},
        {"the last sector rejected", image(1000), "fail-at=3", "FwBinSize = 1000 bytes\nTotalSector = 2\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        // The fault text is split at '=' into the drive setting's name and value, for example
        // fail-at and 2.
        drive_->set(std::string(c.fault).substr(0, std::string(c.fault).find('=')),
                    std::string(c.fault).substr(std::string(c.fault).find('=') + 1));
        std::string path = dir_.path() + "/image.bin";
        // dir_ survives the repeated SetUp calls, so the previous case's image is removed first.
        unlink(path.c_str());
        if (std::string(c.what) != "no image file") write_file(path, c.image);
        testing::internal::CaptureStdout();
        int r = DownloadMicrocode(fd_, const_cast<char*>(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
        EXPECT_EQ(r, 0) << c.what;
    }
}

TEST_F(MicrocodeDownload, AnImageOffsetsCannotAddressIsRefusedBeforeSending) {
    const std::string path = dir_.path() + "/image.bin";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), 65536L * 512 + 1), 0);  // sparse: one byte into sector 65537
        std::fclose(f);
    }
    testing::internal::CaptureStdout();
    int r = DownloadMicrocode(fd_, const_cast<char*>(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FwBinSize = 33554433 bytes\nTotalSector = 65537\nBin file too large: at most 65536 sectors\n");
    EXPECT_EQ(r, 0);
    // The size check comes before any piece, so the drive records nothing.
    EXPECT_TRUE(sim::microcode_segments(*drive_).empty());
}

TEST(CalSectionCheckSum, SumsModulo256) {
    unsigned char bytes[300];
    std::memset(bytes, 0xFF, sizeof bytes);
    // 300 bytes of 0xFF sum to 76500, which is 212 modulo 256.
    EXPECT_EQ(CalSectionCheckSum(bytes, 300), (300 * 255) % 256);
    EXPECT_EQ(CalSectionCheckSum(bytes, 0), 0);
    // A zero or negative length sums nothing and gives 0.
    EXPECT_EQ(CalSectionCheckSum(bytes, -5), 0);
    unsigned char abc[] = {0x61, 0x62, 0x63};
    // 0x61 + 0x62 + 0x63 is 294, which is 0x26 modulo 256.
    EXPECT_EQ(CalSectionCheckSum(abc, 3), 0x26);
}

}  // namespace
