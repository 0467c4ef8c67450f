/*
 * Sends the firmware's snapshot send and receive vendor commands, each moving one 512-byte record
 * to or from the caller's buffer. They go out either as ATA pass-through or as NVMe admin
 * passthrough. The exported ATA and NVMe forms each build one command and report their transport's
 * own result: 1 means success for ATA, 0 means success for NVMe. The backup-time and status
 * wrappers pick the form from the process-wide bnvme_dev flag and fold both conventions into 0 for
 * success and 1 for failure. On the NVMe path they also print an OK or Failed line.
 */
#include "snapshot/channel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <morrowkeep/device/library_output.h>
#include <morrowkeep/device/ata_passthru.h>
#include <morrowkeep/device/device_path.h>
#include <morrowkeep/device/nvme_passthru.h>
#include "device/sat.h"

namespace {

enum : unsigned char { kAtaSend = 0x8C, kAtaReceive = 0x8D, kNvmeSend = 0xED, kNvmeReceive = 0xEE };
const int kRecordBytes = 512;

// The vendor command repeats its code in LBA low. PIO data-out with the length in bytes for the
// send, PIO data-in with the length in COUNT for the receive.
void fill_ata_block(unsigned char block[12], unsigned char command, int sub) {
    AtaTaskFile tf;
    tf.protocol = command == kAtaSend ? kSatPioDataOut : kSatPioDataIn;
    tf.flags = command == kAtaSend ? kSatFlagsPioOut : kSatFlagsPioIn;
    tf.features = static_cast<unsigned char>(sub);
    tf.lba_low = command;
    tf.command = command;
    build_ata_block12(tf, block);
}

// Judged by the whole outcome, as IDENTIFY is: the returned block alone cannot tell an aborted
// command from a good one.
int ata_snapshot(int fd, unsigned char command, int sub, unsigned char* record) {
    unsigned char block[12];
    fill_ata_block(block, command, sub);
    // Send moves the record to the drive and receive fills it from the drive; either way the
    // record must hold kRecordBytes.
    int direction = command == kAtaSend ? kDirToDevice : kDirFromDevice;
    return ata_command12(fd, block, record, kRecordBytes, direction) ? 1 : 0;
}

int nvme_snapshot(int fd, unsigned char opcode, int sub, unsigned char* record) {
    nvme_passthru_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = opcode;
    cmd.addr = reinterpret_cast<uintptr_t>(record);
    cmd.data_len = kRecordBytes;
    // The opcode goes in the top byte of CDW12 and the sub-command in the low 24 bits, so a
    // receive with sub 2 gives 0xEE000002.
    cmd.cdw12 = static_cast<uint32_t>(opcode) << 24 | (static_cast<uint32_t>(sub) & 0x00FFFFFFu);
    return nvme_submit_admin_passthru(fd, &cmd);
}

int receive(int fd, int sub, unsigned char* record) {
    if (bnvme_dev) {
        bool ok = Morrowkeep_receive_SCISI_nvme(fd, sub, record) == 0;
        // Both records are announced under the time record's name.
        out_puts(ok ? OutputLevel::Result : OutputLevel::Failure,
                 ok ? "READ_DEVICE_GetBackupTime OK" : "READ_DEVICE_GetBackupTime Failed");
        return ok ? 0 : 1;
    }
    // The ATA form returns 1 on success, so the result is turned around here into the wrappers' 0
    // for success.
    return Morrowkeep_receive_SCISI(fd, sub, record) == 1 ? 0 : 1;
}

}  // namespace

int Morrowkeep_sent_SCISI(int fd, int sub, unsigned char* record) { return ata_snapshot(fd, kAtaSend, sub, record); }

int Morrowkeep_receive_SCISI(int fd, int sub, unsigned char* record) {
    return ata_snapshot(fd, kAtaReceive, sub, record);
}

int Morrowkeep_sent_SCISI_nvme(int fd, int sub, unsigned char* record) {
    return nvme_snapshot(fd, kNvmeSend, sub, record);
}

int Morrowkeep_receive_SCISI_nvme(int fd, int sub, unsigned char* record) {
    return nvme_snapshot(fd, kNvmeReceive, sub, record);
}

int GetBackupTime(int fd, unsigned char* record) { return receive(fd, kSnapshotTimeRecord, record); }

int GetBackupStatus(int fd, unsigned char* record) { return receive(fd, kSnapshotStatusRecord, record); }

// The action code travels as the sub-command: in CDW12 on NVMe and in the features field on ATA.
int SetBackupTime(int fd, int action, unsigned char* record) {
    if (bnvme_dev) {
        bool ok = Morrowkeep_sent_SCISI_nvme(fd, action, record) == 0;
        out_puts(ok ? OutputLevel::Result : OutputLevel::Failure,
                 ok ? "WRITE_DEVICE_SetBackupTime OK" : "WRITE_DEVICE_SetBackupTime Failed");
        return ok ? 0 : 1;
    }
    return Morrowkeep_sent_SCISI(fd, action, record) == 1 ? 0 : 1;
}
