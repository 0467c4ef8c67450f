// The simulated kernel's NVMe admin pass-through on arbitrary records and lengths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/model/kernel.h"
#include "sim/model/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(nvme_passthru_cmd)) return 0;
    sim::Machine& m = sim::machine();
    m.reset();
    int fd = m.open("/dev/nvme0");
    nvme_passthru_cmd cmd;
    std::memcpy(&cmd, data, sizeof cmd);
    cmd.data_len &= 0x1FFFF;
    std::vector<uint8_t> buffer(cmd.data_len);
    cmd.addr = buffer.empty() ? 0 : reinterpret_cast<uintptr_t>(buffer.data());
    if (size > sizeof cmd && (data[sizeof cmd] & 1)) cmd.addr = 0;  // a length without a buffer
    int r = sim::kernel_ioctl(m, fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    if (r < -1) __builtin_trap();
    m.close(fd);
    return 0;
}
