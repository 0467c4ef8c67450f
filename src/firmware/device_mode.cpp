#include <morrowkeep/firmware/device_mode.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include <morrowkeep/device/ata_string.h>
#include "device/drive_models.h"
#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/library_output.h>
#include <morrowkeep/firmware/settings.h>
#include <morrowkeep/sys/sys.h>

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
    ControllerCode code = controller_code(revision);
    m_ROMMode = code == ControllerCode::Normal;
    m_BootMode = code == ControllerCode::Boot;
    m_BurnMode = code == ControllerCode::Burner;
}

bool pin_set() {
    for (char c : gPinnedSerial)
        if (c != 0) return true;
    return false;
}

bool new_serial_set() {
    for (char c : NEW_serial)
        if (c != 0) return true;
    return false;
}

// True when there is no pin or the drive that gave `identify` is the pinned one.
bool pinned_drive(const unsigned char* identify) {
    if (!pin_set()) return true;
    char serial[AtaIdentifyData::kSerialLength];
    std::memcpy(serial, identify + AtaIdentifyData::kSerialOffset, sizeof serial);
    AdjustATAStringToString(serial, sizeof serial);
    if (std::memcmp(serial, gPinnedSerial, sizeof serial) == 0) return true;
    // A run from boot code gives the drive NEW_serial in its info block: from then on it may
    // answer with that one.
    return gbootsetting == 1 && new_serial_set() && std::memcmp(serial, NEW_serial, sizeof serial) == 0;
}

// The pinned drive is gone: no flag is set and the node is empty, so the flow's next open fails
// and nothing more is sent to whatever answers there now.
void lose_drive() {
    m_ROMMode = m_BootMode = m_BurnMode = 0;
    std::memset(gdrvName_new, 0, sizeof gdrvName_new);
}

}  // namespace

void Check_Tarvik_device(int fd) {
    unsigned char identify[512] = {};
    if (!Identify(fd, identify)) {
        out_printf(OutputLevel::Failure, "Identify failed \n");
        return;
    }
    char revision[10];
    firmware_revision(identify, revision);
    out_printf(OutputLevel::Result, "FW:%s\n", revision);
    if (!pinned_drive(identify)) {
        out_printf(OutputLevel::Failure, "Another drive answers here, not the one being programmed !!\n");
        lose_drive();
        return;
    }
    classify(revision);
}

void Check_Tarvik_device_path(int, int) {
    const bool pinned = pin_set();
    int matches = 0;
    for (char letter = 'a'; letter <= 'y'; ++letter) {
        char path[9];
        std::snprintf(path, sizeof path, "/dev/sd%c", letter);
        int fd = sys_open(path, O_RDWR);
        if (fd < 0) continue;
        unsigned char identify[512] = {};
        bool answered = Identify(fd, identify);
        sys_close(fd);
        if (!answered || !pinned_drive(identify)) continue;
        // Pinned, the whole range is read: a second node with the same serial number is counted.
        if (++matches > 1) continue;
        char revision[10];
        firmware_revision(identify, revision);
        std::memset(gdrvName_new, 0, 16);
        std::memcpy(gdrvName_new, path, 8);
        classify(revision);
        if (!pinned && (m_BootMode || m_BurnMode)) break;
        if (!pinned) matches = 0;  // unpinned, the last node that answered counts
    }
    // Pinned, the drive must answer at exactly one node: none means it is gone, and two holding
    // its serial number leave no way to tell which one it is.
    if (pinned && matches != 1) lose_drive();
}

std::vector<std::string> Tarvik_nodes_in_the_way(const char* target) {
    std::vector<std::string> nodes;
    for (char letter = 'a'; letter <= 'y'; ++letter) {
        char path[9];
        std::snprintf(path, sizeof path, "/dev/sd%c", letter);
        if (std::strcmp(path, target) == 0) continue;
        int fd = sys_open(path, O_RDWR);
        if (fd < 0) continue;
        unsigned char identify[512] = {};
        bool answered = Identify(fd, identify);
        sys_close(fd);
        if (!answered) continue;
        char revision[10];
        firmware_revision(identify, revision);
        const ControllerCode code = controller_code(revision);
        const bool loader_code = code == ControllerCode::Boot || code == ControllerCode::Burner;
        char serial[AtaIdentifyData::kSerialLength];
        std::memcpy(serial, identify + AtaIdentifyData::kSerialOffset, sizeof serial);
        AdjustATAStringToString(serial, sizeof serial);
        const bool same_serial = (pin_set() && std::memcmp(serial, gPinnedSerial, sizeof serial) == 0) ||
                                 (new_serial_set() && std::memcmp(serial, NEW_serial, sizeof serial) == 0);
        if (loader_code || same_serial) nodes.push_back(path);
    }
    return nodes;
}
