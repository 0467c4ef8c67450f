// NVMe admin commands through the Linux NVMe admin pass-through request.
// Threads: on the caller's thread, one synchronous command at a time per drive; the outcome is per thread.
#pragma once

#include <cstddef>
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

// The admin commands of an NVMe erasure: Format NVM, Sanitize and the Sanitize Status log. Each
// builder fills a zeroed record (the caller's data buffer in `addr`), and each submitter sends it
// through nvme_submit_admin_passthru, so its outcome is recorded like any other.
enum : uint32_t { kNvmeAllNamespaces = 0xFFFFFFFFu };

// Format NVM's Secure Erase Setting.
enum class NvmeSecureErase : uint8_t { None = 0, UserData = 1, Cryptographic = 2 };

// What Format NVM keeps of a namespace's format: the LBA format (index 0..63), whether metadata
// travels with the block (MSET), and the protection information type and place.
struct NvmeLbaFormat {
    uint8_t lbaf = 0;
    bool mset = false;
    uint8_t pi = 0;
    bool pil = false;
};
// The namespace's current format from Identify Namespace data (FLBAS byte 26, DPS byte 29).
NvmeLbaFormat nvme_current_format(const unsigned char* identify_namespace);

// A secure erase can outlast the driver's default admin time-out by far; past it the driver
// resets the controller in the middle of the erase.
enum : uint32_t { kNvmeFormatTimeoutMs = 3600u * 1000u };

nvme_passthru_cmd nvme_format_command(uint32_t nsid, const NvmeLbaFormat& format, NvmeSecureErase ses);
int nvme_format_nvm(int fd, uint32_t nsid, const NvmeLbaFormat& format, NvmeSecureErase ses);

// Sanitize Action.
enum class NvmeSanitizeAction : uint8_t { ExitFailureMode = 1, BlockErase = 2, Overwrite = 3, CryptoErase = 4 };
struct NvmeSanitizeRequest {
    NvmeSanitizeAction action = NvmeSanitizeAction::BlockErase;
    bool allow_unrestricted_exit = false;  // AUSE
    uint8_t overwrite_passes = 1;          // OWPASS, 1..15 (0 means 16)
    bool invert_between_passes = false;    // OIPBP
    bool no_deallocate = false;            // NDAS
    uint32_t pattern = 0;                  // the overwrite's 32-bit pattern (CDW11)
};
nvme_passthru_cmd nvme_sanitize_command(const NvmeSanitizeRequest& request);
int nvme_sanitize(int fd, const NvmeSanitizeRequest& request);

// The Sanitize Status log (81h), 512 bytes.
enum : uint8_t { kNvmeSanitizeStatusLog = 0x81 };
constexpr size_t kNvmeSanitizeLogBytes = 512;
enum class NvmeSanitizeState : uint8_t {
    Never = 0,
    Completed = 1,
    InProgress = 2,
    Failed = 3,
    CompletedNoDeallocate = 4,
};
struct NvmeSanitizeStatus {
    uint16_t progress = 0;  // SPROG: done, as a fraction of 65536 (meaningful while in progress)
    uint16_t status = 0;    // SSTAT as a whole
    uint32_t cdw10 = 0;     // SCDW10: the last sanitize's command dword 10
    // The controller's estimates in seconds, 0xFFFFFFFF for none: overwrite, block erase, crypto erase.
    uint32_t overwrite_seconds = 0, block_erase_seconds = 0, crypto_erase_seconds = 0;
    NvmeSanitizeState state() const { return static_cast<NvmeSanitizeState>(status & 0x07); }
    unsigned percent() const { return static_cast<unsigned>(progress * 100u / 65536u); }
};
NvmeSanitizeStatus nvme_parse_sanitize_status(const unsigned char* log);
nvme_passthru_cmd nvme_get_log_command(uint32_t nsid, uint8_t log_id, void* data, uint32_t length);
int nvme_sanitize_status(int fd, NvmeSanitizeStatus* status);

// Device Self-test (14h): the Self-test Code in CDW10 bits 3..0, for one namespace or, with
// kNvmeAllNamespaces, the controller and all its namespaces.
enum class NvmeSelfTestCode : uint8_t { Short = 0x1, Extended = 0x2, Abort = 0xF };
nvme_passthru_cmd nvme_device_self_test_command(uint32_t nsid, NvmeSelfTestCode code);
int nvme_device_self_test(int fd, uint32_t nsid, NvmeSelfTestCode code);
// The Device Self-test log (06h): the operation under way and the last 20 results.
enum : uint8_t { kNvmeSelfTestLog = 0x06 };
constexpr size_t kNvmeSelfTestLogBytes = 564;

// Identify Namespace (CNS 0) of `nsid` into 4096 bytes.
int nvme_identify_namespace(int fd, uint32_t nsid, void* data);
// Get Log Page (02h) of `log_id`, `length` bytes (a whole number of dwords, at least 4) for
// namespace `nsid` (FFFFFFFFh: the whole controller). Results as above.
int nvme_get_log_page(int fd, uint32_t nsid, uint8_t log_id, void* data, uint32_t length);
// The SMART / Health Information log (02h) of the whole controller: 512 bytes.
int nvme_smart_log(int fd, void* data);
