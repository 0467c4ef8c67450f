// Every image file the firmware library reads is taken only when it is a regular file of known
// size: a directory, a FIFO or a device through a link is refused with the flow's failure line
// before anything is sent, and a FIFO never blocks the flow.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include <morrowkeep/firmware/burner.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/flash.h>
#include <morrowkeep/firmware/microcode_download.h>
#include <morrowkeep/firmware/orvane_update.h>
#include <morrowkeep/firmware/settings.h>
#include "firmware_file_kinds.h"
#include "firmware_image_fixture.h"
#include "firmware_sim_fixture.h"
#include "sim/model/machine.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

namespace {

using fwtest::FileKind;

// No newline: each flow prints either OK or a newline and its reason after this.
const char kCheck[] = "        BINHeaderCheck....";
const char kUnreadable[] = "Can't read bin file\n";

struct Flow {
    const char* name;
    void (*prepare)();  // the drive and globals the flow expects
    int (*run)(int fd, const std::string& path);
    // Each expected string is the whole output, except taken, which is matched only as a prefix.
    std::string empty;       // the refusal of an empty image
    std::string unreadable;  // the refusal of a file that is not a regular one
    std::string taken;       // how the output of a normal image begins
};

// Passed where the flows take a non-const char*, which a string literal could not bind to.
char unused[] = "unused";

void boot_mode() {
    fwtest::set_keys("/dev/sda", {{"firmware", "S9R10B01"}, {"iccm-base", "00200000"}});
    m_BootMode = 1;
}
void burn_mode() {
    fwtest::set_keys("/dev/sda", {{"firmware", "S9B10B01"}});
    m_BurnMode = 1;
}
void normal_code() {
    gWorkMode = 0;
    // gNewFW is printed first by Getdevinfo_Orvane, which is why its taken prefix begins with
    // NEWFW001.
    std::memcpy(gNewFW, "NEWFW001", 8);
}

// Only DownloadMicrocode is given the path. The others find FW.BIN by name in the current
// directory, which WorkDir has switched to.
const Flow kFlows[] = {
    {"ISPProgPRAM", boot_mode, [](int fd, const std::string&) { return ISPProgPRAM(fd); },
     std::string(kCheck) + "\nBINHeaderCheck: Image shorter than its 512-byte header (0 bytes) !!!\n", kUnreadable,
     std::string(kCheck) + "OK\n"},
    {"ISPProgFlash", burn_mode, [](int fd, const std::string&) { return ISPProgFlash(fd); },
     std::string(kCheck) + "\nBINHeaderCheck: Image shorter than its 512-byte header (0 bytes) !!!\n", kUnreadable,
     std::string(kCheck) + "OK\n"},
    {"DownloadMicrocode", normal_code,
     [](int fd, const std::string& path) { return DownloadMicrocode(fd, const_cast<char*>(path.c_str())); },
     "FwBinSize = 0 bytes\nTotalSector = 0\nBin file is empty\n", kUnreadable, "FwBinSize = "},
    {"DownloadMicrocode_Orvane", normal_code,
     [](int fd, const std::string&) { return DownloadMicrocode_Orvane(fd, unused); }, "Bin file is empty\n",
     kUnreadable, ""},
    {"Getdevinfo_Orvane", normal_code, [](int fd, const std::string&) { return Getdevinfo_Orvane(fd, unused, unused); },
     "Bin file is empty\nDownload Microcode Failed \n", std::string(kUnreadable) + "Download Microcode Failed \n",
     "NEWFW001Download Microcode....ok\n"},
};

TEST(FirmwareImageFile, OnlyARegularFileIsTakenAndNothingIsSentOtherwise) {
    const FileKind kinds[] = {FileKind::Directory, FileKind::Fifo, FileKind::DevZeroLink, FileKind::Empty,
                              FileKind::Normal};
    // A default-shaped image, copied into a string because make_file takes the bytes as a string.
    const std::vector<uint8_t> built = fwtest::build_image(fwtest::ImageShape());
    const std::string normal(built.begin(), built.end());
    for (const Flow& flow : kFlows) {
        for (FileKind kind : kinds) {
            const std::string what = std::string(flow.name) + " with " + fwtest::kind_name(kind) + " as FW.BIN";
            // Every flow and kind pair starts from a fresh machine, so the command log checked
            // below holds only this run.
            fwtest::fresh_machine();
            flow.prepare();
            fwtest::WorkDir dir;
            const std::string path = dir.path() + "/FW.BIN";
            fwtest::make_file(path, kind, normal);
            int fd = sys_open("/dev/sda", O_RDWR);
            ASSERT_GE(fd, 0);
            int result = -1;
            std::string out;
            {
                // The rescuer lives only around the run, so its thread ends before the descriptor
                // is closed.
                fwtest::FifoRescuer rescuer(path);
                out = capture_stdout([&] { result = flow.run(fd, path); });
                // For a FIFO, a rescue means the flow sat in open() for over a second; for the
                // other kinds the rescuer never finds a reader.
                EXPECT_FALSE(kind == FileKind::Fifo && rescuer.rescued()) << what << ": the flow blocked on the FIFO";
            }
            sys_close(fd);
            // A normal image only has to be taken: its output prefix and at least one sent command
            // are checked, not the result.
            if (kind == FileKind::Normal) {
                EXPECT_EQ(out.compare(0, flow.taken.size(), flow.taken), 0) << what << ":\n" << out;
                EXPECT_FALSE(fwtest::sent().empty()) << what;
                continue;
            }
            EXPECT_EQ(result, 0) << what;
            // An empty regular file gets the flow's own empty-image message; the three non-regular
            // kinds share the unreadable one.
            EXPECT_EQ(out, kind == FileKind::Empty ? flow.empty : flow.unreadable) << what;
            EXPECT_TRUE(fwtest::sent().empty()) << what << ": nothing is sent";
        }
    }
}

}  // namespace
