// NVMe admin commands through the Linux NVMe admin pass-through request.
#pragma once

#include <cstdint>
#include <sys/ioctl.h>
#include <linux/nvme_ioctl.h>

// The identify submission's own record. The kernel reads it as a 72-byte admin command record:
// the 64-bit CNS field covers cdw10 and cdw11, and `cdw12` falls on cdw12.
struct nvme_passthru_identify_cmd {
    uint8_t opcode;
    uint8_t flags;
    uint16_t rsvd1;
    uint32_t nsid;
    uint32_t cdw2;
    uint32_t cdw3;
    uint64_t metadata;
    uint64_t addr;
    uint32_t metadata_len;
    uint32_t data_len;
    uint64_t cns;
    uint32_t cdw12;
    uint32_t rest[5];
};

// 0: success; positive: the NVMe status; -1: the kernel refused or failed the request.
int nvme_submit_admin_passthru(int fd, nvme_passthru_cmd* cmd);
int nvme_submit_admin_identify_passthru(int fd, nvme_passthru_identify_cmd* cmd);
int nvme_identify13(int fd, uint32_t cns, uint32_t unused, uint32_t cdw12, void* data);
int nvme_identify(int fd, uint32_t cns, uint32_t unused, void* data);

// Get Log Page (02h) of `log_id`, `length` bytes (a whole number of dwords, at least 4) for
// namespace `nsid` (FFFFFFFFh: the whole controller). Results as above.
int nvme_get_log_page(int fd, uint32_t nsid, uint8_t log_id, void* data, uint32_t length);
// The SMART / Health Information log (02h) of the whole controller: 512 bytes.
int nvme_smart_log(int fd, void* data);
