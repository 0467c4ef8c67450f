// The snapshot command channel: the firmware's two vendor commands, snapshot send (a 512-byte
// record with an action code) and snapshot receive (a 512-byte record by sub-command), in their
// ATA and NVMe forms, and the wrappers that pick the form by the kind of device.
// Threads: on the caller's thread, one synchronous command at a time; reads bnvme_dev, process-wide.
#pragma once

#include <morrowkeep/device/device_path.h>  // bnvme_dev: the wrappers send the NVMe forms when it is set

// Snapshot sub-commands.
enum : int {
    kSnapshotTimeRecord = 1,    // receive: the time of the last backup
    kSnapshotStatusRecord = 2,  // receive: state and error bytes
    // send: the action codes 1 backup, 2 recovery, 3 erase
};

// ATA forms, 12-byte ATA PASS-THROUGH: 1 when the drive carried the command out without an
// error, 0 otherwise.
int Morrowkeep_sent_SCISI(int fd, int sub, unsigned char* record);
int Morrowkeep_receive_SCISI(int fd, int sub, unsigned char* record);

// NVMe forms, vendor admin commands: the submission's result unchanged (0 success, a positive
// NVMe status, or -1).
int Morrowkeep_sent_SCISI_nvme(int fd, int sub, unsigned char* record);
int Morrowkeep_receive_SCISI_nvme(int fd, int sub, unsigned char* record);

// Wrappers: 0 success, 1 failure. On NVMe devices each prints its OK or Failed line first.
int GetBackupTime(int fd, unsigned char* record);
int GetBackupStatus(int fd, unsigned char* record);
int SetBackupTime(int fd, int action, unsigned char* record);
