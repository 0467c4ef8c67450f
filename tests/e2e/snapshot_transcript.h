// What the utility prints and what the drives log on the snapshot paths, for both drives of a
// fresh simulated machine.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"

namespace snapshot_e2e {

struct TestDrive {
    const char* path;
    bool nvme;
};
inline const TestDrive kDrives[] = {{"/dev/sda", false}, {"/dev/nvme0", true}};

inline std::string name_of(const TestDrive& d) { return d.path; }

// A fresh simulated machine for each case, with the given keys set on the drive.
class SnapshotMachine : public SimMachine {
protected:
    void prepare(const TestDrive& d, const std::vector<std::string>& keys) {
        ctl({"reset"});
        if (keys.empty()) return;
        std::vector<std::string> args = {"set", d.path};
        args.insert(args.end(), keys.begin(), keys.end());
        ctl(args);
    }
};

// Everything up to and including the identity lines.
inline std::string head(const TestDrive& d, const std::string& option) {
    std::string echo = "param  get\nparam  1 : " + std::string(d.path) + "\nparam  2 : " + option + "\n";
    if (d.nvme)
        return banner() + echo +
               "nvme device\nret = 0\n\nModel Name: Tarvik NVMe SSD TN1T\nFirmware: TN1R0105\nSN: "
               "TRVN2026B00005678\n\n";
    return banner() + echo + "\nModel Name: Tarvik SSD TS512\nFirmware: SFP10A05\nSN: TRV2026A00001234    \n\n";
}

// The channel announces every NVMe command; ATA commands pass silently.
enum Channel { kReadOk, kReadFailed, kWriteOk, kWriteFailed };
inline std::string line(const TestDrive& d, Channel c) {
    if (!d.nvme) return "";
    switch (c) {
        case kReadOk: return "READ_DEVICE_GetBackupTime OK\n";
        case kReadFailed: return "READ_DEVICE_GetBackupTime Failed\n";
        case kWriteOk: return "WRITE_DEVICE_SetBackupTime OK\n";
        default: return "WRITE_DEVICE_SetBackupTime Failed\n";
    }
}

const char kPreparing[] = "\nPreparing for the next backup, please wait for a moment.\n";
const char kQuestion[] =
    "\nTo complete the backup process, the system will restart automatically.\n"
    "\nAre you sure you want to run Data Backup?(Y/N)";
const char kRestartYourself[] =
    "The computer did not restart: the backup completes when it restarts. Please restart the computer now.\n";
const char kRecoveryDone[] = "To complete the recovery process, please do a power cycling on your system.\n";
// The fixture's clock, as SSDBacKup echoes it and as the time report shows it.
const char kClockEcho[] = "2024 /  5 /  3  9: 7: 6 \n";
const char kClockShown[] = "2024 /  5 /  3  9: 7: 6\n";
const char kClockKey[] = "last-backup=2024-05-03 09:07:06";

// The drive's log lines.
enum Command { kIdentify, kReceive, kSend };
inline std::string logged(const TestDrive& d, Command c, int sub = 0) {
    char text[96];
    if (d.nvme) {
        if (c == kIdentify) return "nvme opcode=06 nsid=0 cdw10=00000001 cdw12=00000000 len=4096\n";
        std::snprintf(text, sizeof text, "nvme opcode=%s nsid=0 cdw10=00000000 cdw12=%s00000%d len=512\n",
                      c == kSend ? "ED" : "EE", c == kSend ? "ED" : "EE", sub);
        return text;
    }
    if (c == kIdentify) return "ata A1 08 0A 00 01 00 00 00 E0 EC 00 00 dir=1 len=512\n";
    if (c == kSend)
        std::snprintf(text, sizeof text, "ata A1 0A 06 %02d 00 8C 00 00 00 8C 00 00 dir=2 len=512\n", sub);
    else
        std::snprintf(text, sizeof text, "ata A1 08 0A %02d 00 8D 00 00 00 8D 00 00 dir=1 len=512\n", sub);
    return text;
}

}  // namespace snapshot_e2e
