/*
 * Re-initialises a drive in a fixed order. It checks the image, brings the drive into boot code,
 * programs burner code into PRAM, erases all blocks and reads the system information. It then
 * pre-formats with the info block, programs flash and writes the info block back. m_BootMode,
 * m_ROMMode and m_BurnMode decide the start: from normal code the info block is read and the drive
 * forced to boot, while from boot code a default block is used. After the mode step, each step
 * opens its own descriptor on gdrvName_new through StepDevice, and gInfopayload carries the info
 * block between steps.
 */
#include <morrowkeep/firmware/reinit.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include <morrowkeep/device/device_path.h>
#include <morrowkeep/device/library_output.h>
#include <morrowkeep/firmware/boot_mode.h>
#include <morrowkeep/firmware/burner.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/flash.h>
#include "firmware/image_file.h"
#include <morrowkeep/firmware/info_block.h>
#include <morrowkeep/firmware/library_state.h>
#include <morrowkeep/firmware/settings.h>
#include <morrowkeep/firmware/system_info.h>
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

unsigned char gInfopayload[512];

namespace {

const unsigned char kEraseAllMode = 11;

// A descriptor on the drive's current node for one step, closed when the step ends.
class StepDevice {
public:
    // When the open fails, fd_ stays negative and the step's commands receive it as is. Only a
    // non-negative descriptor is closed.
    StepDevice() : fd_(sys_open(gdrvName_new, O_RDWR)) {}
    ~StepDevice() {
        if (fd_ >= 0) sys_close(fd_);
    }
    StepDevice(const StepDevice&) = delete;
    StepDevice& operator=(const StepDevice&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

int from_normal_code(int fd, unsigned char* unlock_block) {
    out_printf(OutputLevel::Progress, "ROMMode.\n");
    if (!SETIMMX_Orvane(fd, unlock_block, 0, 512)) {
        out_printf(OutputLevel::Failure, "SETIMMX Failed W\n");
        return 0;
    }
    if (!READINFO_Orvane(fd, gInfopayload, 0, 512)) {
        out_printf(OutputLevel::Failure, "READINFO_Orvane Failed W\n");
        return 0;
    }
    if (!ForceToBoot_ATA(fd)) {
        out_printf(OutputLevel::Failure, "ForceToBoot failed \n");
        return 0;
    }
    return 1;
}

// The boot setting belongs to one run: cleared when it ends, however it ends.
struct BootSettingOfThisRun {
    // Runs on every return, early failures included, so no later flow sees this run's boot
    // setting.
    ~BootSettingOfThisRun() { gbootsetting = 0; }
};

}  // namespace

int ReInitial_ORVANE(int fd) {
    BeginFirmwareFlow();
    BootSettingOfThisRun boot_setting;
    std::vector<unsigned char> unlock_block(512, 0);
    out_printf(OutputLevel::Progress, "ReInitial.\n");
    {
        // The whole image is checked before the drive is sent anything: a bad one found after the
        // jump would leave the drive in boot code.
        long length = 0;
        // The buffer only proves the image loads. It is released at the end of this block and
        // passed to no later step.
        ImageBuffer image(LoadFirmwareImage(1, 0, &length));
        if (!image) {
            out_printf(OutputLevel::Failure, "Failed!!! FW.BIN rejected, nothing sent !!\n");
            return 0;
        }
    }
    // In boot code no info block is read from the drive; the default block is used instead.
    // gdrvName is copied so the steps reopen the node the flow started on.
    if (m_BootMode == 1) {
        out_printf(OutputLevel::Progress, "BootMode.\n");
        gbootsetting = 1;
        std::memcpy(gInfopayload, Default_Tarvik_InfoBlock, sizeof gInfopayload);
        std::memcpy(gdrvName_new, gdrvName, sizeof gdrvName_new);
    } else if (m_ROMMode == 1) {
        // The caller's `fd` is used only here: the info block is read into gInfopayload before the
        // drive is forced into boot code.
        if (!from_normal_code(fd, unlock_block.data())) return 0;
    } else if (m_BurnMode == 1) {
        out_printf(OutputLevel::Failure, "Run under Burner Code mode, re-plug SSD power again !!!\n");
        return 0;
    }

    {
        StepDevice drive;
        // Checks the drive on a fresh descriptor, so that after ForceToBoot the mode test below
        // sees the drive as it is now.
        Check_Tarvik_device(drive.fd());
    }
    if (m_BootMode != 1) {
        out_printf(OutputLevel::Failure, "Failed!!! Not Running on Boot Code now !!\n");
        return 0;
    }

    out_printf(OutputLevel::Progress, "ISP Burner Code.\n");
    {
        StepDevice drive;
        if (ISPProgPRAM(drive.fd()) != 1) {
            out_printf(OutputLevel::Failure, "Failed!!! ISPProgPRAM!!\n");
            return 0;
        }
    }

    out_printf(OutputLevel::Progress, "EraseAllBlock.\n");
    {
        StepDevice drive;
        if (!EraseAllBlock_ATA(drive.fd(), kEraseAllMode)) {
            out_printf(OutputLevel::Failure, "Failed!!! EraseAllBlock!!\n");
            return 0;
        }
    }

    {
        StepDevice drive;
        if (!ReadSystemInfo(drive.fd())) return 0;  // it says which command failed
    }
    // The settings are stamped into the info block before pre-format and the final write use it.
    SetInfoBlk(gInfopayload);

    out_printf(OutputLevel::Progress, "PreFormat.\n");
    {
        StepDevice drive;
        // unlock_block is still all zero at this point.
        if (!SETIMMX_Orvane(drive.fd(), unlock_block.data(), 0, 512)) {
            out_printf(OutputLevel::Failure, "SETIMMX Failed R\n");
            return 0;
        }
        if (!PreFormat_WriteInfo_ATA(drive.fd(), gInfopayload)) {
            out_printf(OutputLevel::Failure, "Failed!!! PreFormat!!\n");
            return 0;
        }
    }

    out_printf(OutputLevel::Progress, "DLMC.\n");
    {
        StepDevice drive;
        if (ISPProgFlash(drive.fd()) == 0) {
            out_printf(OutputLevel::Failure, "Fail!!\n");
            return 0;
        }
    }
    sys_sleep(3);
    out_printf(OutputLevel::Result, "OK!!\n");

    out_printf(OutputLevel::Progress, "WriteInfoBlock.\n");
    bool written = true;
    {
        StepDevice drive;
        // For the final write, the info block itself serves both as the unlock block and as the
        // data written.
        std::memcpy(unlock_block.data(), gInfopayload, sizeof gInfopayload);
        // Both are tried and reported; either one failing means the info block may not be the new one.
        if (!SETIMMX_Orvane(drive.fd(), unlock_block.data(), 0, 512)) {
            out_printf(OutputLevel::Failure, "set APKey2 Failed\n");
            written = false;
        }
        if (!WRITEINFO_Orvane(drive.fd(), unlock_block.data(), 0, 512)) {
            out_printf(OutputLevel::Failure, "WriteInfoBlock Failed\n");
            written = false;
        }
    }
    sys_sleep(2);
    return written ? 1 : 0;
}
