// The simulated drive's storage area: what positioned writes to the block device reach, and the
// faults a test can put in their way. Each write and flush is a line of the drive's log.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sim/model/machine.h"

namespace sim {

off_t storage_lseek(Machine& m, int fd, off_t offset, int whence);
// Direct I/O (O_DIRECT on the descriptor) wants a buffer, offset and length in whole sectors, as
// the kernel does (EINVAL otherwise); a drive with direct-io=0 refuses it at open and fcntl.
// bad-sectors=START+COUNT,... fail: a direct write or any read touching them ends with EIO; a
// write through the page cache succeeds and its error comes at the next fsync, as on Linux.
// lost-writes=START+COUNT,... take writes without keeping them (they read back as before).
// read-only=1 refuses every write with EPERM, as a read-only block device does.
ssize_t storage_pwrite(Machine& m, int fd, const void* buf, size_t count, off_t offset);
ssize_t storage_pread(Machine& m, int fd, void* buf, size_t count, off_t offset);
int storage_fsync(Machine& m, int fd);
// fcntl F_GETFL and F_SETFL (O_DIRECT, O_NONBLOCK, O_APPEND); anything else EINVAL.
int storage_fcntl(Machine& m, int fd, int cmd, long arg);
// Whether the drive takes direct I/O at all (direct-io=1).
bool storage_direct_io(const Drive& drive);

// A partition of a SATA drive, as partitions=START+SECTORS[:STATE],... sets them: numbered from 1
// in the order given; STATE is mounted, swap or held (by device-mapper), loop (the backing of a
// loop device, which claims nothing) or empty.
struct Partition {
    long long start = 0;
    long long sectors = 0;
    std::string state;
};
std::vector<Partition> partitions(const Drive& drive);
bool valid_partitions(const std::string& value);
// The node of partition `number` of the disk at `disk`: /dev/sdb1, /dev/loop0p1.
std::string partition_node(const std::string& disk, int number);

// The sizes in 512-byte blocks of an NVMe drive's namespaces 1, 2...: namespaces=SIZE,... when
// set, else one namespace of `sectors` blocks (and no namespace node, as before namespaces).
std::vector<long long> namespace_sizes(const Drive& drive);
bool valid_namespaces(const std::string& value);
// What uses each namespace (namespace-use=STATE,...): free, mounted, swap or held, one per
// namespace in order; the namespaces not named are free.
std::vector<std::string> namespace_uses(const Drive& drive);
bool valid_namespace_uses(const std::string& value);
// The node of namespace `nsid` of the controller at `controller`: /dev/nvme0n2.
std::string namespace_node(const std::string& controller, unsigned nsid);

// START+COUNT,... (sectors) or empty: bad-sectors= and lost-writes=.
bool valid_sector_ranges(const std::string& value);

// Every sector reads zero again (without making room for sectors never written).
void zero_storage(Drive& drive);

// The whole storage area, `sectors` × 512 bytes; sectors never written read as zero.
std::vector<uint8_t>& storage_area(Drive& drive);

}  // namespace sim
