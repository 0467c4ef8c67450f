/*
 * Updates a drive with an Orvane controller. Getdevinfo_Orvane first checks FW.BIN. It then reads
 * the system information and the info block, each after a SETIMMX unlock, and stamps the settings
 * into the block with SetInfoBlk. After an optional pre-format, DownloadMicrocode_Orvane sends the
 * image, and the block is written back three times. open_image refuses an empty image and one
 * whose closing offset would not fit, so the download loop needs no size checks of its own. Each
 * step prints its own failure line and returns 0, and fixed sleeps separate the steps.
 */
#include <morrowkeep/firmware/orvane_update.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <morrowkeep/device/library_output.h>
#include "firmware/image_file.h"
#include <morrowkeep/firmware/info_block.h>
#include <morrowkeep/firmware/library_state.h>
#include <morrowkeep/firmware/settings.h>
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

// The closing command sits at the offset after the last whole piece, and that offset too travels
// in 16 bits: 65,535 sectors close at 65,408, 65,536 would close at 65,536.
const long kMaxSectors = kLastOffset / kPieceSectors * kPieceSectors + kPieceSectors - 1;

// Opens FW.BIN; false, after printing why, for an image that can't be sent whole.
bool open_image(ImageFile* file) {
    if (!open_firmware_image(file)) return false;
    // An empty image would go out as a lone 0-sector command, no firmware sent.
    if (file->length() == 0) {
        out_puts(OutputLevel::Failure, "Bin file is empty");
        return false;
    }
    if (file->sectors() > kMaxSectors) {
        out_printf(OutputLevel::Failure, "Bin file too large: at most %ld sectors\n", kMaxSectors);
        return false;
    }
    return true;
}

}  // namespace

int DownloadMicrocode_Orvane(int fd, char*) {
    ImageFile file;
    if (!open_image(&file)) return 0;
    const long total = file.sectors();
    for (long offset = 0;; offset += kPieceSectors) {
        // The last command is the one whose full piece would pass the end. With 300 sectors,
        // pieces go at 0 and 128 and a 44-sector command closes at 256. With 256 sectors, the
        // closing command goes at 256 and carries 0 sectors.
        bool last = offset + kPieceSectors > total;
        long sectors = last ? total - offset : kPieceSectors;
        std::vector<unsigned char> piece = file.read_sectors(offset, sectors);
        if (!WriteMicrocode_Orvane(fd, piece.data(), static_cast<int>(sectors), static_cast<int>(offset),
                                   static_cast<int>(piece.size()))) {
            // The number in the message tells a failed closing command (2) from a failed whole
            // piece (1).
            out_printf(OutputLevel::Failure, "DownloadMicrocode(%d) failed in sector: %d \n", last ? 2 : 1,
                       static_cast<int>(offset));
            return 0;
        }
        if (last) return 1;
    }
}

int Getdevinfo_Orvane(int fd, char* path, char*) {
    BeginFirmwareFlow();
    {
        // Checked before anything is sent: the download comes after the info block was read and
        // the drive pre-formatted.
        ImageFile file;
        // The file is closed at the end of this block, and DownloadMicrocode_Orvane opens FW.BIN
        // again itself. Here it only proves the image can be sent whole.
        if (!open_image(&file)) {
            out_puts(OutputLevel::Failure, "Download Microcode Failed ");
            return 0;
        }
    }
    unsigned char info[512] = {};
    unsigned char param[512] = {};
    // The same buffer takes the system information and then the info block. After READINFO it
    // holds only the info block.
    if (!SETIMMX_Orvane(fd, info, 0, sizeof info)) {
        out_puts(OutputLevel::Failure, "SETIMMX Failed R");
        return 0;
    }
    if (!READSYSINFO_Orvane(fd, info, 0, sizeof info)) {
        out_puts(OutputLevel::Failure, "READSYSINFO Failed ");
        return 0;
    }
    if (!SETIMMX_Orvane(fd, info, 0, sizeof info)) {
        out_puts(OutputLevel::Failure, "SETIMMX Failed R");
        return 0;
    }
    if (!READINFO_Orvane(fd, info, 0, sizeof info)) {
        out_puts(OutputLevel::Failure, "READINFO Failed ");
        return 0;
    }
    // The settings are stamped into the block here; the stamped block is what the final loop
    // writes back.
    SetInfoBlk(info);
    if (!SETIMMX_Orvane(fd, param, 0, sizeof param)) {
        out_puts(OutputLevel::Failure, "SETIMMX Failed P");
        return 0;
    }
    // Pre-format runs only in work mode 2. Any other mode goes straight to the download.
    if (gWorkMode == 2) {
        out_printf(OutputLevel::Progress, "pre-format....");
        std::memset(param, 0, sizeof param);
        if (!Preformat_Orvane(fd, param, 0, sizeof param)) {
            out_puts(OutputLevel::Failure, "pre-format Failed");
            return 0;
        }
        out_flush();
        sys_sleep(2);
        out_puts(OutputLevel::Result, "ok");
    }
    out_flush();
    sys_sleep(5);
    out_printf(OutputLevel::Progress, "Download Microcode....");
    if (!DownloadMicrocode_Orvane(fd, path)) {
        out_puts(OutputLevel::Failure, "Download Microcode Failed ");
        return 0;
    }
    out_flush();
    sys_sleep(2);
    out_puts(OutputLevel::Result, "ok");
    out_flush();
    sys_sleep(6);
    // Three rounds of unlock and write, each three seconds apart. The first failure ends the flow
    // with 0 even when an earlier round succeeded.
    for (int i = 0; i < 3; ++i) {
        if (!SETIMMX_Orvane(fd, param, 0, sizeof param)) {
            out_puts(OutputLevel::Failure, "SETIMMX Failed W");
            return 0;
        }
        if (!WRITEINFO_Orvane(fd, info, 0, sizeof info)) {
            out_puts(OutputLevel::Failure, "WRITEINFO Failed");
            return 0;
        }
        sys_sleep(3);
    }
    return 1;
}
