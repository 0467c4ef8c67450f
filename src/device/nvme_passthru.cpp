#include "device/nvme_passthru.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "device/command_outcome.h"
#include "sys/sys.h"

static_assert(sizeof(nvme_passthru_cmd) == 72, "the kernel's admin command record");
static_assert(sizeof(nvme_passthru_identify_cmd) == sizeof(nvme_passthru_cmd), "read by the kernel as one");
static_assert(offsetof(nvme_passthru_identify_cmd, data_len) == offsetof(nvme_passthru_cmd, data_len), "");
static_assert(offsetof(nvme_passthru_identify_cmd, cns) == offsetof(nvme_passthru_cmd, cdw10), "");
static_assert(offsetof(nvme_passthru_identify_cmd, cdw12) == offsetof(nvme_passthru_cmd, cdw12), "");

namespace {

int submit_recorded(int fd, void* cmd) {
    int result = sys_ioctl(fd, NVME_IOCTL_ADMIN_CMD, cmd);
    int error_number = result < 0 ? errno : 0;
    // The opcode is the record's first byte in both forms.
    record_nvme_outcome(result, error_number, cmd ? *static_cast<const unsigned char*>(cmd) : 0);
    if (result < 0) errno = error_number;
    return result;
}

}  // namespace

int nvme_submit_admin_passthru(int fd, nvme_passthru_cmd* cmd) { return submit_recorded(fd, cmd); }

int nvme_submit_admin_identify_passthru(int fd, nvme_passthru_identify_cmd* cmd) { return submit_recorded(fd, cmd); }

int nvme_identify13(int fd, uint32_t cns, uint32_t, uint32_t cdw12, void* data) {
    nvme_passthru_identify_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = 0x06;
    if (cns == 0) {
        cmd.nsid = 1;
        cmd.cns = 0;
    } else if (cns == 1) {
        cmd.nsid = 0;
        cmd.cns = 1;
    }
    cmd.addr = reinterpret_cast<uintptr_t>(data);
    cmd.data_len = 4096;
    cmd.cdw12 = cdw12;
    return nvme_submit_admin_identify_passthru(fd, &cmd);
}

int nvme_identify(int fd, uint32_t cns, uint32_t unused, void* data) {
    return nvme_identify13(fd, cns, unused, 0, data);
}

int nvme_get_log_page(int fd, uint32_t nsid, uint8_t log_id, void* data, uint32_t length) {
    nvme_passthru_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = 0x02;
    cmd.nsid = nsid;
    cmd.addr = reinterpret_cast<uintptr_t>(data);
    cmd.data_len = length;
    // The number of dwords less one: bits 15..0 in cdw10 31..16, bits 31..16 in cdw11 15..0.
    uint32_t dwords = length / 4 - 1;
    cmd.cdw10 = (dwords & 0xFFFF) << 16 | log_id;
    cmd.cdw11 = dwords >> 16;
    return nvme_submit_admin_passthru(fd, &cmd);
}

int nvme_smart_log(int fd, void* data) { return nvme_get_log_page(fd, 0xFFFFFFFFu, 0x02, data, 512); }
