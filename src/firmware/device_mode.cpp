#include "firmware/device_mode.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "device/ata_string.h"
#include "device/identify.h"
#include "device/identify_data.h"
#include "sys/sys.h"

int m_ROMMode;
int m_BootMode;
int m_BurnMode;
char gdrvName_new[20];

namespace {

// The revision from IDENTIFY data, NUL-terminated.
void firmware_revision(const unsigned char* identify, char revision[10]) {
    std::memset(revision, 0, 10);
    std::memcpy(revision, identify + AtaIdentifyData::kFirmwareOffset, AtaIdentifyData::kFirmwareLength);
    AdjustATAStringToString(revision, AtaIdentifyData::kFirmwareLength);
}

void classify(const char* revision) {
    m_ROMMode = m_BootMode = m_BurnMode = 0;
    if (std::strncmp(revision, "SFP", 3) == 0)
        m_ROMMode = 1;
    else if (std::strncmp(revision, "S9R", 3) == 0)
        m_BootMode = 1;
    else if (std::strncmp(revision, "S9B", 3) == 0)
        m_BurnMode = 1;
    else if (std::strncmp(revision, "S9F", 3) == 0)
        m_ROMMode = 1;
}

}  // namespace

void Check_Tarvik_device(int fd) {
    unsigned char identify[512] = {};
    if (!Identify(fd, identify)) {
        std::printf("Identify failed \n");
        return;
    }
    char revision[10];
    firmware_revision(identify, revision);
    std::printf("FW:%s\n", revision);
    classify(revision);
}

void Check_Tarvik_device_path(int, int) {
    for (char letter = 'a'; letter <= 'y'; ++letter) {
        char path[9];
        std::snprintf(path, sizeof path, "/dev/sd%c", letter);
        int fd = sys_open(path, O_RDWR);
        if (fd < 0) continue;
        unsigned char identify[512] = {};
        bool answered = Identify(fd, identify);
        sys_close(fd);
        if (!answered) continue;
        char revision[10];
        firmware_revision(identify, revision);
        std::memset(gdrvName_new, 0, 16);
        std::memcpy(gdrvName_new, path, 8);
        classify(revision);
        if (m_BootMode || m_BurnMode) break;
    }
}
