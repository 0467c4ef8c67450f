// The simulated kernel side of the device requests: what Linux does with SG_IO (through libata's
// SCSI / ATA Translation), the NVMe admin pass-through, and the block-device requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <linux/nvme_ioctl.h>

#include "sim/model/machine.h"

namespace sim {

// The last requests as the kernel received them, for tests that pin header fields and records.
struct KernelTrace {
    bool has_sg = false;
    sg_io_hdr_t sg{};      // the header as submitted, before the kernel wrote its output fields
    uint8_t cdb[16] = {};  // the command block it pointed to
    bool has_nvme = false;
    uint8_t nvme[72] = {};  // the admin command record's bytes
};
KernelTrace& kernel_trace();

// Bytes as upper-case hex pairs separated by blanks, as the drive's log shows command blocks.
std::string hex_bytes(const uint8_t* bytes, size_t n);

// Returns what ioctl(2) would return; sets errno on -1.
int kernel_ioctl(Machine& m, int fd, unsigned long request, void* arg);

int sat_sg_io(Machine& m, Drive& drive, sg_io_hdr_t* hdr);
int nvme_admin(Machine& m, Drive& drive, nvme_passthru_cmd* cmd);

// Sense data that libata writes for an ATA PASS-THROUGH command, in the drive's configured
// layout. Exposed for tests of the outcome judgement.
struct SenseResult {
    uint8_t status = 0;         // SCSI status
    uint8_t driver_status = 0;  // DRIVER_SENSE when sense data was written
    uint8_t sense[32] = {};
    int len = 0;
};
struct AtaReply;
SenseResult sat_sense(const std::string& layout, bool ck_cond, bool extend, const AtaReply& reply);

}  // namespace sim
