/*
 * Runs the whole utility: it prints the banner and usage, insists on exactly two arguments, copies
 * the device path into the shared gdrvName buffer and turns the option into a Selection. It then
 * opens and identifies the drive, by the NVMe route when the path contains "nvme" and by the ATA
 * route otherwise, and prints model, firmware and serial. The open descriptor goes to
 * run_selection, whose result becomes the exit status. The descriptor is closed only after the
 * selection has run; a failed identification returns before any action or report.
 */
#include "cli/frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "cli/dispatch.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include <morrowkeep/device/ata_string.h>
#include <morrowkeep/device/device_path.h>
#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/nvme_passthru.h>
#include <morrowkeep/sys/sys.h>

namespace {

const char kUsage[] = "Usage: morrowkeep DEVICE -b|-r|-e|-a|-s|-t  (backup, recovery, erase, state, error code, time)";

// Each text with room for its NUL.
struct Identity {
    // morrowkeep_main zeroes the struct and each copy writes exactly the field length, so the two
    // spare bytes stay zero and end the text.
    char model[AtaIdentifyData::kModelLength + 2];
    char firmware[AtaIdentifyData::kFirmwareLength + 2];
    char serial[AtaIdentifyData::kSerialLength + 2];
};

// Identify Controller: the texts stand unswapped; failure leaves them as the buffer holds them.
int identify_nvme(Identity* id) {
    std::puts("nvme device");
    int fd = sys_open(gdrvName, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::printf("\nOpen handle failed (%s)\n", gdrvName);
        return -1;
    }
    using Nvme = NvmeIdentifyController;
    unsigned char* data = static_cast<unsigned char*>(std::calloc(sizeof(Nvme), 1));
    if (!data) return -1;
    // The result only chooses the printed 0 or 1; the copies below go ahead either way. The buffer
    // comes zero-filled from calloc, so any text nvme_identify did not write prints as empty.
    int ret = nvme_identify(fd, 1, 1, data);
    // Any nonzero result prints as 1.
    std::printf("ret = %d\n", ret != 0 ? 1 : 0);
    std::memcpy(id->model, data + Nvme::kModelOffset, Nvme::kModelLength);
    trim(id->model);
    std::memcpy(id->firmware, data + Nvme::kFirmwareOffset, Nvme::kFirmwareLength);
    std::memcpy(id->serial, data + Nvme::kSerialOffset, Nvme::kSerialLength);
    trim(id->serial);
    std::free(data);
    return fd;
}

int identify_ata(Identity* id) {
    int fd = sys_open(gdrvName, O_RDWR);
    if (fd == -1) {
        std::puts("There is no appointed device. ");
        return -1;
    }
    unsigned char data[512];
    if (!Identify(fd, data)) {
        std::puts("Identify failed ");
        sys_close(fd);
        return -1;
    }
    // The model is trimmed; serial and firmware are shown with their blanks.
    using Ata = AtaIdentifyData;
    std::memcpy(id->model, data + Ata::kModelOffset, Ata::kModelLength);
    // ATA keeps two characters per 16-bit word with the first in the high byte; the swap puts them
    // in reading order.
    AdjustATAStringToString(id->model, Ata::kModelLength);
    trim(id->model);
    std::memcpy(id->firmware, data + Ata::kFirmwareOffset, Ata::kFirmwareLength);
    AdjustATAStringToString(id->firmware, Ata::kFirmwareLength);
    std::memcpy(id->serial, data + Ata::kSerialOffset, Ata::kSerialLength);
    AdjustATAStringToString(id->serial, Ata::kSerialLength);
    return fd;
}

}  // namespace

int morrowkeep_main(int argc, char** argv) {
    // Clears the shared device name and NVMe flag, so a second call in the same process starts
    // from the same state.
    std::memset(gdrvName, 0, sizeof gdrvName);
    bnvme_dev = 0;

    std::puts("\nTarvik SSD Morrowkeep utility version 1.0.0.5 ");
    std::puts(kUsage);
    // The length check guarantees that the copy below, with its NUL, fits gdrvName: with a buffer
    // of N bytes the path may have at most N-1 characters.
    if (argc != 3 || std::strlen(argv[1]) >= sizeof gdrvName) {
        std::puts("The input argument is not correct. ");
        return cli_exit::kExitUsage;
    }

    std::puts("param  get");
    // strncpy copies at most 63 bytes into the zeroed 64, so the last byte always stays NUL. A
    // longer argument is cut and matches no option.
    char option[64] = {};
    Selection selection;
    for (int i = 1; i < argc; ++i) {
        if (i == 1) {
            std::memcpy(gdrvName, argv[1], std::strlen(argv[1]) + 1);
            std::printf("param  %d : %s\n", 1, gdrvName);
        } else if (i == 2) {
            std::strncpy(option, argv[2], sizeof option - 1);
            std::printf("param  %d : %s\n", 2, option);
            // An unknown option leaves the default Selection, which is the state and time report.
            selection = select_option(option);
        }
    }

    Identity id;
    std::memset(&id, 0, sizeof id);
    int fd;
    // Any "nvme" in the path picks the NVMe route, e.g. "/dev/nvme0n1". The flag is set before
    // identification and stays set if it fails.
    if (std::strstr(gdrvName, "nvme")) {
        bnvme_dev = 1;
        fd = identify_nvme(&id);
    } else {
        fd = identify_ata(&id);
    }
    // Both identify routes return -1 on every failure.
    if (fd < 0) {
        std::fflush(stdout);
        return cli_exit::kExitDeviceError;
    }

    std::printf("\nModel Name: %s\n", id.model);
    std::printf("Firmware: %s\n", id.firmware);
    std::printf("SN: %s\n\n", id.serial);

    // Report result codes pass through unchanged as the exit status.
    int status = run_selection(fd, selection);
    std::fflush(stdout);
    sys_close(fd);
    return status;
}
