// The simulated kernel's SG_IO decoding on arbitrary headers, command blocks and lengths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/model/kernel.h"
#include "sim/model/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 24) return 0;
    sim::Machine& m = sim::machine();
    m.reset();
    sim::Drive* d = m.find("/dev/sda");
    const char* layouts[] = {"fixed-legacy", "fixed", "descriptor"};
    d->set("sense", layouts[data[0] % 3]);
    if (data[1] & 1) d->set("frozen", "1");
    int fd = m.open("/dev/sda");

    uint8_t cdb[16];
    std::memcpy(cdb, data + 2, 16);
    unsigned len = (data[18] | data[19] << 8) & 0x1FFFF;
    std::vector<uint8_t> buffer(len);
    if (!buffer.empty()) std::memcpy(buffer.data(), data + 24, std::min<size_t>(len, size - 24));
    uint8_t sense[255];
    sg_io_hdr_t h;
    std::memset(&h, 0, sizeof h);
    h.interface_id = (data[20] & 0x80) ? 'Q' : 'S';
    const int directions[] = {SG_DXFER_NONE, SG_DXFER_TO_DEV, SG_DXFER_FROM_DEV, SG_DXFER_TO_FROM_DEV, 0, -7};
    h.dxfer_direction = directions[data[20] % 6];
    h.cmd_len = data[21] % 20;
    h.mx_sb_len = data[22];
    h.dxfer_len = len;
    h.dxferp = buffer.empty() ? nullptr : buffer.data();
    h.cmdp = cdb;
    h.sbp = sense;
    h.timeout = data[23];
    int r = sim::kernel_ioctl(m, fd, SG_IO, &h);
    if (r == 0 && h.sb_len_wr > h.mx_sb_len) __builtin_trap();
    m.close(fd);
    return 0;
}
