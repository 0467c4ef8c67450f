// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/device/capacity.h>

#include <cstring>
#include <linux/nvme_ioctl.h>

#include <morrowkeep/device/byte_order.h>
#include <morrowkeep/device/nvme_passthru.h>
#include <morrowkeep/sys/sys.h>

// Sector count times logical sector size. Example: 1,953,525,168 sectors with no long-sector flag
// give 1,953,525,168 × 512 = 1,000,204,886,016 bytes.
uint64_t ata_capacity_bytes(const AtaIdentifyData& id) {
    uint64_t sectors;
    if (id.word(83) & 0x0400) {
        sectors = 0;
        // Words 100-103 hold the count least significant word first, so word 103 is shifted in
        // first and word 100 last.
        for (int i = 3; i >= 0; --i) sectors = (sectors << 16) | id.word(100 + i);
    } else {
        sectors = (static_cast<uint64_t>(id.word(61)) << 16) | id.word(60);
    }
    uint64_t sector_bytes = 512;
    uint16_t w106 = id.word(106);
    // Word 106 counts only when its top two bits read 01. Bit 12 then says words 117-118 give the
    // sector size in 16-bit words, so 2048 words make 4096 bytes; below 256 words, 512 stays.
    if ((w106 & 0xC000) == 0x4000 && (w106 & 0x1000)) {
        uint32_t words = (static_cast<uint32_t>(id.word(118)) << 16) | id.word(117);
        if (words >= 256) sector_bytes = 2ull * words;
    }
    return sectors * sector_bytes;
}

uint64_t nvme_namespace_bytes(const unsigned char* data) {
    uint64_t blocks = get_le32(data) | static_cast<uint64_t>(get_le32(data + 4)) << 32;
    // The low nibble of FLBAS picks a 4-byte LBA format entry from byte 128; byte 2 of that entry
    // is LBADS, the block size as a power of two.
    int format = data[26] & 0x0F;
    int lbads = data[128 + 4 * format + 2];
    // Keeps the shift below 64. Example: LBADS 12 with 244,190,646 blocks gives 1,000,204,886,016
    // bytes.
    if (lbads < 9 || lbads > 16) return 0;
    if (blocks >> (64 - lbads)) return 0;  // does not fit: as good as unknown
    return blocks << lbads;
}

uint64_t nvme_controller_total_bytes(const unsigned char* data) {
    const unsigned char* tnvmcap = data + 280;
    for (int i = 8; i < 16; ++i)
        if (tnvmcap[i]) return 0;
    return get_le32(tnvmcap) | static_cast<uint64_t>(get_le32(tnvmcap + 4)) << 32;
}

uint32_t nvme_namespace_count(const unsigned char* data) { return get_le32(data + 516); }

bool nvme_namespace_capacity(int fd, uint32_t nsid, uint64_t* bytes) {
    // Zeroed, so an answer that writes nothing reads as 0 blocks, that is capacity 0.
    unsigned char data[4096] = {};
    nvme_passthru_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = 0x06;  // Identify
    cmd.nsid = nsid;
    cmd.cdw10 = 0;  // CNS 0: the namespace
    cmd.addr = reinterpret_cast<uintptr_t>(data);
    cmd.data_len = sizeof data;
    if (nvme_submit_admin_passthru(fd, &cmd) != 0) return false;
    *bytes = nvme_namespace_bytes(data);
    return true;
}

uint32_t nvme_node_nsid(int fd) {
    int id = sys_ioctl(fd, NVME_IOCTL_ID, nullptr);
    return id > 0 ? static_cast<uint32_t>(id) : 0;
}
