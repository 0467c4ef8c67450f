/*
 * Builds NVMe admin command records and submits each through the kernel's admin pass-through
 * ioctl, recording every outcome with its opcode. Builders fill a zeroed record and leave the
 * caller's buffer address in `addr`; each submitter calls its builder, then submit_recorded. The
 * identify submission uses a separate record whose 64-bit CNS field overlays cdw10 and cdw11, and
 * the static asserts pin it to the kernel's layout. Two parsers decode Identify Namespace format
 * bytes and the Sanitize Status log.
 */
#include <morrowkeep/device/nvme_passthru.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <morrowkeep/device/byte_order.h>
#include <morrowkeep/device/command_outcome.h>
#include <morrowkeep/sys/sys.h>

static_assert(sizeof(nvme_passthru_cmd) == 72, "the kernel's admin command record");
static_assert(sizeof(nvme_passthru_identify_cmd) == sizeof(nvme_passthru_cmd), "read by the kernel as one");
static_assert(offsetof(nvme_passthru_identify_cmd, data_len) == offsetof(nvme_passthru_cmd, data_len), "");
static_assert(offsetof(nvme_passthru_identify_cmd, cns) == offsetof(nvme_passthru_cmd, cdw10), "");
static_assert(offsetof(nvme_passthru_identify_cmd, cdw12) == offsetof(nvme_passthru_cmd, cdw12), "");

namespace {

// errno is read right after the ioctl and set again after recording, so the caller still sees the
// ioctl's own error whatever recording does; a null record is recorded as opcode 0.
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

// Only CNS 0 and 1 are mapped: 0 asks for namespace 1, 1 for the controller with nsid 0; any other
// value leaves nsid and CNS zero. The third argument is ignored, and `data` must hold 4096 bytes.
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

namespace {

nvme_passthru_cmd zeroed() {
    nvme_passthru_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    return cmd;
}

}  // namespace

// E.g. FLBAS 35h: bits 3:0 give 5 and bits 6:5 give 1, so lbaf = 5 | 1<<4 = 21, and bit 4 sets
// mset; DPS bits 2:0 are the protection type, bit 3 its place.
NvmeLbaFormat nvme_current_format(const unsigned char* id) {
    NvmeLbaFormat f;
    uint8_t flbas = id[26], dps = id[29];
    // FLBAS: bits 3:0 the format's low four bits, bits 6:5 its high two; bit 4 metadata at the end
    // of each block.
    f.lbaf = static_cast<uint8_t>((flbas & 0x0F) | ((flbas >> 5) & 0x03) << 4);
    f.mset = (flbas & 0x10) != 0;
    f.pi = dps & 0x07;
    f.pil = (dps & 0x08) != 0;
    return f;
}

nvme_passthru_cmd nvme_format_command(uint32_t nsid, const NvmeLbaFormat& f, NvmeSecureErase ses) {
    nvme_passthru_cmd cmd = zeroed();
    cmd.opcode = 0x80;
    cmd.nsid = nsid;
    // Splits lbaf back as FLBAS does, low four bits in 3:0 and high two in 13:12, with MSET bit 4,
    // PI 7:5, PIL 8 and SES 11:9. E.g. lbaf 21 with Cryptographic: 5 | 2<<9 | 1<<12 = 1405h.
    cmd.cdw10 = (f.lbaf & 0x0Fu) | (f.mset ? 1u << 4 : 0u) | (f.pi & 0x07u) << 5 | (f.pil ? 1u << 8 : 0u) |
                (static_cast<uint32_t>(ses) & 0x07u) << 9 | ((f.lbaf >> 4) & 0x03u) << 12;
    cmd.timeout_ms = kNvmeFormatTimeoutMs;
    return cmd;
}

int nvme_format_nvm(int fd, uint32_t nsid, const NvmeLbaFormat& format, NvmeSecureErase ses) {
    nvme_passthru_cmd cmd = nvme_format_command(nsid, format, ses);
    return nvme_submit_admin_passthru(fd, &cmd);
}

nvme_passthru_cmd nvme_sanitize_command(const NvmeSanitizeRequest& r) {
    nvme_passthru_cmd cmd = zeroed();
    cmd.opcode = 0x84;
    cmd.cdw10 = (static_cast<uint32_t>(r.action) & 0x07u) | (r.allow_unrestricted_exit ? 1u << 3 : 0u) |
                (r.no_deallocate ? 1u << 9 : 0u);
    // Pass count, inversion and pattern are set only for Overwrite; other actions ignore them.
    // OWPASS keeps four bits, so 16 passes become 0.
    if (r.action == NvmeSanitizeAction::Overwrite) {
        cmd.cdw10 |= (r.overwrite_passes & 0x0Fu) << 4 | (r.invert_between_passes ? 1u << 8 : 0u);
        cmd.cdw11 = r.pattern;
    }
    return cmd;
}

int nvme_sanitize(int fd, const NvmeSanitizeRequest& request) {
    nvme_passthru_cmd cmd = nvme_sanitize_command(request);
    return nvme_submit_admin_passthru(fd, &cmd);
}

NvmeSanitizeStatus nvme_parse_sanitize_status(const unsigned char* log) {
    NvmeSanitizeStatus s;
    s.progress = get_le16(log);
    s.status = get_le16(log + 2);
    s.cdw10 = get_le32(log + 4);
    s.overwrite_seconds = get_le32(log + 8);
    s.block_erase_seconds = get_le32(log + 12);
    s.crypto_erase_seconds = get_le32(log + 16);
    return s;
}

nvme_passthru_cmd nvme_get_log_command(uint32_t nsid, uint8_t log_id, void* data, uint32_t length) {
    nvme_passthru_cmd cmd = zeroed();
    cmd.opcode = 0x02;
    cmd.nsid = nsid;
    // E.g. 512 bytes: 128 dwords, NUMD 127, so for log 81h cdw10 = 007F0081h and cdw11 = 0;
    // `length` must be a multiple of 4 and at least 4.
    uint32_t dwords = length / 4 - 1;  // NUMD is zero-based; its low 16 bits in CDW10, the high in CDW11
    cmd.cdw10 = log_id | (dwords & 0xFFFFu) << 16;
    cmd.cdw11 = dwords >> 16;
    cmd.addr = reinterpret_cast<uintptr_t>(data);
    cmd.data_len = length;
    return cmd;
}

int nvme_get_log_page(int fd, uint32_t nsid, uint8_t log_id, void* data, uint32_t length) {
    nvme_passthru_cmd cmd = nvme_get_log_command(nsid, log_id, data, length);
    return nvme_submit_admin_passthru(fd, &cmd);
}

int nvme_smart_log(int fd, void* data) { return nvme_get_log_page(fd, kNvmeAllNamespaces, 0x02, data, 512); }

int nvme_sanitize_status(int fd, NvmeSanitizeStatus* status) {
    unsigned char log[kNvmeSanitizeLogBytes] = {};
    int result = nvme_get_log_page(fd, kNvmeAllNamespaces, kNvmeSanitizeStatusLog, log, sizeof log);
    // *status is written only on 0, so a positive NVMe status or -1 leaves the caller's struct as
    // it was.
    if (result == 0) *status = nvme_parse_sanitize_status(log);
    return result;
}

nvme_passthru_cmd nvme_device_self_test_command(uint32_t nsid, NvmeSelfTestCode code) {
    nvme_passthru_cmd cmd = zeroed();
    cmd.opcode = 0x14;
    cmd.nsid = nsid;
    cmd.cdw10 = static_cast<uint32_t>(code);
    return cmd;
}

int nvme_device_self_test(int fd, uint32_t nsid, NvmeSelfTestCode code) {
    nvme_passthru_cmd cmd = nvme_device_self_test_command(nsid, code);
    return nvme_submit_admin_passthru(fd, &cmd);
}

// Unlike nvme_identify, takes any nsid and uses the plain record, where a zero cdw10 selects CNS
// 0.
int nvme_identify_namespace(int fd, uint32_t nsid, void* data) {
    nvme_passthru_cmd cmd = zeroed();
    cmd.opcode = 0x06;
    cmd.nsid = nsid;
    cmd.cdw10 = 0;  // CNS 0
    cmd.addr = reinterpret_cast<uintptr_t>(data);
    cmd.data_len = 4096;
    return nvme_submit_admin_passthru(fd, &cmd);
}
