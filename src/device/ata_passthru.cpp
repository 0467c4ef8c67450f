/*
 * Submits 12- and 16-byte ATA PASS-THROUGH blocks through the SG_IO ioctl. Every public function
 * ends in submit, which fills an sg_io_hdr, copies what the kernel reported into an AtaOutcome
 * (the caller's, or a local one when null is passed) and hands it to record_ata_outcome with the
 * time-out, command and feature bytes. The timeout_outcome pair does the work. The outcome pair
 * fixes the time-out at 50000 ms for 12 bytes or 5000 ms for 16. The scsiTaskFile pair drops the
 * outcome, and the ata_command pair judges it with ata_outcome_ok.
 */
#include <morrowkeep/device/ata_passthru.h>

#include <cerrno>
#include <cstring>
#include <scsi/sg.h>

#include "device/ata_outcome.h"
#include <morrowkeep/device/command_outcome.h>
#include "device/sat.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Request time-outs; sg_io_hdr.timeout is set from `timeout` in submit() and nowhere else.
const unsigned kTimeout12Ms = 50000;
const unsigned kTimeout16Ms = 5000;

int sg_direction(int direction) {
    switch (direction) {
        case kDirNone: return SG_DXFER_NONE;
        case kDirFromDevice: return SG_DXFER_FROM_DEV;
        case kDirToDevice: return SG_DXFER_TO_DEV;
        default: return 0;
    }
}

int submit(int fd, unsigned char* cdb, int cdb_len, unsigned char* data, int length, int direction, unsigned timeout,
           unsigned char* sense, AtaOutcome* outcome) {
    sg_io_hdr_t hdr;
    std::memset(&hdr, 0, sizeof hdr);
    // 'S' is the interface id the SG version 3 header requires.
    hdr.interface_id = 'S';
    hdr.dxfer_direction = sg_direction(direction);
    hdr.cmd_len = static_cast<unsigned char>(cdb_len);
    // 32 matches the sense buffers both wrappers pass in and the size of AtaOutcome::sense.
    hdr.mx_sb_len = 32;
    hdr.dxfer_len = static_cast<unsigned>(length);
    hdr.dxferp = data;
    hdr.cmdp = cdb;
    hdr.sbp = sense;
    hdr.timeout = timeout;
    int result = sys_ioctl(fd, SG_IO, &hdr);
    // errno is taken straight after the ioctl, before any other call could change it.
    int error_number = result < 0 ? errno : 0;
    AtaOutcome local;
    // With a local outcome, record_ata_outcome gets one even when the caller asked for none.
    if (!outcome) outcome = &local;
    {
        outcome->result = result;
        outcome->error_number = error_number;
        outcome->status = hdr.status;
        outcome->host_status = hdr.host_status;
        outcome->driver_status = hdr.driver_status;
        // All 32 bytes are copied, including those past sb_len_wr. The wrappers zero their sense
        // buffers, so those bytes are zero.
        std::memcpy(outcome->sense, sense, 32);
        // After a failed ioctl the length is 0, so nothing in the buffer is taken as sense.
        outcome->sense_len = result < 0 ? 0 : hdr.sb_len_wr;
    }
    // The command register: byte 9 of the 12-byte block, byte 14 of the 16-byte one; the feature
    // register before it (byte 3, byte 4).
    record_ata_outcome(*outcome, timeout, cdb_len == 12 ? cdb[9] : cdb[14], cdb_len == 12 ? cdb[3] : cdb[4]);
    return result;
}

}  // namespace

int scsi_task_file_timeout_outcome(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                                   unsigned timeout_ms, AtaOutcome* outcome) {
    unsigned char block[12] = {};
    unsigned char sense[32] = {};
    // The command goes out from a local copy, because the caller's block is overwritten with sense
    // afterwards.
    std::memcpy(block, cdb, sizeof block);
    int result = submit(fd, block, 12, data, length, direction, timeout_ms, sense, outcome);
    // The caller's block receives sense bytes 8..19 whatever the ioctl returned.
    std::memcpy(cdb, sense + 8, 12);
    return result;
}

int scsi_task_file16_timeout_outcome(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                                     unsigned timeout_ms, AtaOutcome* outcome) {
    unsigned char block[16] = {};
    unsigned char sense[32] = {};
    std::memcpy(block, cdb, sizeof block);
    // Byte 2 is always rewritten, whatever the caller put there. Each known direction asks for the
    // registers back (CK_COND). Reads from the device add T_DIR, and both data directions add the
    // BYT_BLOK and length flags.
    switch (direction) {
        case kDirNone: block[2] = kSatCkCond; break;
        case kDirFromDevice: block[2] = kSatCkCond | kSatTDirFromDevice | kSatBytBlok | kSatLengthCount; break;
        case kDirToDevice: block[2] = kSatCkCond | kSatBytBlok | kSatLengthCount; break;
        // An unknown direction gets kSatFlagsNoData instead.
        default: block[2] = kSatFlagsNoData; break;
    }
    return submit(fd, block, 16, data, length, direction, timeout_ms, sense, outcome);
}

int scsi_task_file_outcome(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                           AtaOutcome* outcome) {
    return scsi_task_file_timeout_outcome(fd, cdb, data, length, direction, kTimeout12Ms, outcome);
}

int scsi_task_file16_outcome(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                             AtaOutcome* outcome) {
    return scsi_task_file16_timeout_outcome(fd, cdb, data, length, direction, kTimeout16Ms, outcome);
}

int scsiTaskFile(int fd, unsigned char* cdb, unsigned char* data, int length, int direction) {
    return scsi_task_file_outcome(fd, cdb, data, length, direction, nullptr);
}

int scsiTaskFile16(int fd, unsigned char* cdb, unsigned char* data, int length, int direction) {
    return scsi_task_file16_outcome(fd, cdb, data, length, direction, nullptr);
}

bool ata_command12_timeout(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                           unsigned timeout_ms) {
    AtaOutcome outcome;
    // The ioctl result is not needed here: a failed ioctl already makes the outcome
    // RefusedByKernel.
    scsi_task_file_timeout_outcome(fd, cdb, data, length, direction, timeout_ms, &outcome);
    return ata_outcome_ok(outcome);
}

bool ata_command16_timeout(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                           unsigned timeout_ms) {
    AtaOutcome outcome;
    scsi_task_file16_timeout_outcome(fd, cdb, data, length, direction, timeout_ms, &outcome);
    return ata_outcome_ok(outcome);
}

bool ata_command12(int fd, unsigned char* cdb, unsigned char* data, int length, int direction) {
    return ata_command12_timeout(fd, cdb, data, length, direction, kTimeout12Ms);
}

bool ata_command16(int fd, unsigned char* cdb, unsigned char* data, int length, int direction) {
    return ata_command16_timeout(fd, cdb, data, length, direction, kTimeout16Ms);
}
