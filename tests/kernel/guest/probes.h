// The commands mk-sense-probe sends and the line it prints for each, shared with the unit test
// that holds the simulator to the same answers (tests/unit/sim_kernel_sense_test.cpp). Device
// access goes through the OS seam, so the same code runs on the real kernel and on the simulator.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include <morrowkeep/sys/sys.h>

namespace probes {

struct Probe {
    const char* name;
    unsigned char cdb[16];
    int cdb_len;
    int direction;
};

// Command blocks as the utility and the library build them, plus two that show where the kernel
// puts 48-bit registers.
inline const Probe kProbes[] = {
    {"identify-12", {0xA1, 0x08, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00}, 12, SG_DXFER_FROM_DEV},
    {"identify-16", {0x85, 0x08, 0x2E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0x40, 0xEC, 0}, 16, SG_DXFER_FROM_DEV},
    {"vendor-receive-8d-12",
     {0xA1, 0x08, 0x0A, 0x02, 0x00, 0x8D, 0x00, 0x00, 0x00, 0x8D, 0x00, 0x00},
     12,
     SG_DXFER_FROM_DEV},
    {"check-power-mode-16", {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xE5, 0}, 16, SG_DXFER_NONE},
    {"security-set-password-12",
     {0xA1, 0x0A, 0x37, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xF1, 0x00, 0x00},
     12,
     SG_DXFER_TO_DEV},
    {"crypto-scramble-ext-16",
     {0x85, 0x07, 0x20, 0x00, 0x11, 0, 0, 0x43, 0x70, 0, 0x79, 0, 0x72, 0x40, 0xB4, 0},
     16,
     SG_DXFER_NONE},
    {"read-native-max-ext-16", {0x85, 0x07, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x27, 0}, 16, SG_DXFER_NONE},
};

inline std::string run(int fd, const Probe& p) {
    unsigned char cdb[16];
    std::memcpy(cdb, p.cdb, sizeof cdb);
    unsigned char data[512] = {};
    unsigned char sense[64] = {};
    sg_io_hdr_t h;
    std::memset(&h, 0, sizeof h);
    h.interface_id = 'S';
    h.dxfer_direction = p.direction;
    h.cmd_len = static_cast<unsigned char>(p.cdb_len);
    h.mx_sb_len = sizeof sense;
    h.dxfer_len = p.direction == SG_DXFER_NONE ? 0 : sizeof data;
    h.dxferp = p.direction == SG_DXFER_NONE ? nullptr : data;
    h.cmdp = cdb;
    h.sbp = sense;
    h.timeout = 10000;
    errno = 0;
    int result = sys_ioctl(fd, SG_IO, &h);
    char line[160];
    std::snprintf(line, sizeof line,
                  "%s: ioctl=%d errno=%d status=%02X masked=%02X host=%04X driver=%04X info=%X resid=%d sense=", p.name,
                  result, result < 0 ? errno : 0, h.status, h.masked_status, h.host_status, h.driver_status, h.info,
                  h.resid);
    std::string out = line;
    for (int i = 0; i < h.sb_len_wr && i < static_cast<int>(sizeof sense); ++i) {
        std::snprintf(line, sizeof line, i ? " %02X" : "%02X", sense[i]);
        out += line;
    }
    return out + "\n";
}

struct NvmeProbe {
    const char* name;
    unsigned char opcode;
    unsigned cdw10, cdw12, data_len;
};

// Identify Controller, then the snapshot commands as the channel builds them.
inline const NvmeProbe kNvmeProbes[] = {
    {"identify-controller", 0x06, 1, 0, 4096},
    {"snapshot-receive-time", 0xEE, 0, 0xEE000001u, 512},
    {"snapshot-receive-status", 0xEE, 0, 0xEE000002u, 512},
    {"snapshot-send-backup", 0xED, 0, 0xED000001u, 512},
};

// The buffer starts as A5h bytes, so that any byte the command wrote shows.
inline std::string run_nvme(int fd, const NvmeProbe& p) {
    std::vector<unsigned char> data(p.data_len, 0xA5);
    nvme_passthru_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = p.opcode;
    cmd.cdw10 = p.cdw10;
    cmd.cdw12 = p.cdw12;
    cmd.addr = reinterpret_cast<uintptr_t>(data.data());
    cmd.data_len = p.data_len;
    cmd.result = 0xA5A5A5A5u;
    errno = 0;
    int result = sys_ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    bool written = false;
    for (unsigned char b : data) written = written || b != 0xA5;
    char line[160];
    std::snprintf(line, sizeof line, "%s: ioctl=%d errno=%d status=%04X result=%08X data=%s\n", p.name, result,
                  result < 0 ? errno : 0, result > 0 ? result : 0, cmd.result, written ? "written" : "untouched");
    return line;
}

}  // namespace probes
