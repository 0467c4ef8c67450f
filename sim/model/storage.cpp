/*
 * Models block I/O on drive file descriptors: lseek, pread, pwrite, fcntl and fsync, plus parsers
 * and validators for the keys that describe partitions, namespaces and sector ranges. A SATA
 * drive's data is a byte blob sized from its sector count, and node_extent maps a partition's fd
 * onto that blob, so the offsets in the drive's log are drive-relative. NVMe namespace reads never
 * touch the blob; their bytes are computed from namespace-data. Bad-sector and lost-write lists
 * (START+COUNT items) are parsed again on every call. A buffered write that hits a bad sector
 * succeeds but leaves a pending error on the fd, which the next fsync reports once before the
 * machine is saved.
 */
#include "sim/model/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "sim/model/features.h"
#include "sim/model/virtual_time.h"

namespace sim {

namespace {

// Sectors are 512 bytes throughout this file.
off_t device_bytes(const Drive& d) { return static_cast<off_t>(d.num(Key::Sectors)) * 512; }

// Where the node an fd is on starts on its drive, and how long it is (a partition or the drive).
void node_extent(Machine& m, int fd, off_t* start, off_t* size) {
    // Partition 0 means the whole drive.
    Node n = m.node_by_fd(fd);
    *start = 0;
    *size = device_bytes(*n.drive);
    if (n.partition == 0) return;
    // Partitions are numbered from 1. Start and size are clamped to the drive. For example, on a
    // 1000-sector drive, partition "900+200" gives start 460800 and size 51200, which is 100
    // sectors.
    const Partition p = partitions(*n.drive)[static_cast<size_t>(n.partition - 1)];
    *start = std::min<off_t>(static_cast<off_t>(p.start) * 512, *size);
    *size = std::min<off_t>(static_cast<off_t>(p.sectors) * 512, *size - *start);
}

bool whole_number(const std::string& v, long long* out) {
    // Digits only, with no sign, and at most 15 of them, so stoll cannot overflow.
    if (v.empty() || v.size() > 15) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    *out = std::stoll(v);
    return true;
}

std::vector<std::string> items(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}

// Parses "START+COUNT[:STATE]", where STATE is one of mounted, swap, held or loop; with no colon
// the state is empty. For example, "2048+4096:mounted".
bool parse_partition(const std::string& item, Partition* p) {
    size_t plus = item.find('+'), colon = item.find(':');
    if (plus == std::string::npos) return false;
    std::string count = item.substr(plus + 1, colon == std::string::npos ? std::string::npos : colon - plus - 1);
    p->state = colon == std::string::npos ? "" : item.substr(colon + 1);
    if (colon != std::string::npos && p->state != "mounted" && p->state != "swap" && p->state != "held" &&
        p->state != "loop")
        return false;
    // COUNT must be positive; START may be zero.
    return whole_number(item.substr(0, plus), &p->start) && whole_number(count, &p->sectors) && p->sectors > 0;
}

// n is the 1-based number of the write attempt; "none" items are skipped.
bool write_index_listed(const Drive& d, Key key, long long n) {
    std::stringstream list(d.get(key));
    std::string item;
    while (std::getline(list, item, ','))
        if (item != "none" && std::stoll(item) == n) return true;
    return false;
}

struct SectorRange {
    long long start = 0, count = 0;
};

bool parse_range(const std::string& item, SectorRange* r) {
    size_t plus = item.find('+');
    if (plus == std::string::npos) return false;
    return whole_number(item.substr(0, plus), &r->start) && whole_number(item.substr(plus + 1), &r->count) &&
           r->count > 0;
}

// Unparsable items are skipped silently rather than failing.
std::vector<SectorRange> ranges(const Drive& d, Key key) {
    std::vector<SectorRange> out;
    for (const std::string& item : items(d.get(key))) {
        SectorRange r;
        if (parse_range(item, &r)) out.push_back(r);
    }
    return out;
}

// The first sector of [from, from + sectors) that a range of `key` holds, or -1.
long long first_listed(const Drive& d, Key key, long long from, long long sectors) {
    long long first = -1;
    for (const SectorRange& r : ranges(d, key)) {
        long long lo = std::max(from, r.start), hi = std::min(from + sectors, r.start + r.count);
        if (lo < hi && (first < 0 || lo < first)) first = lo;
    }
    return first;
}

// Ranges are half-open: [start, start + count).
bool in_ranges(const std::vector<SectorRange>& list, long long sector) {
    for (const SectorRange& r : list)
        if (sector >= r.start && sector < r.start + r.count) return true;
    return false;
}

bool direct(Machine& m, int fd) { return (m.flags(fd) & O_DIRECT) != 0; }

// Direct I/O needs the buffer address, the length and the offset all to be multiples of 512.
bool aligned(const void* buf, size_t count, off_t offset) {
    return reinterpret_cast<uintptr_t>(buf) % 512 == 0 && count % 512 == 0 && offset % 512 == 0;
}

// Sectors that a byte range touches, as whole sectors.
void sector_span(off_t at, size_t n, long long* first, long long* count) {
    *first = static_cast<long long>(at / 512);
    *count = n ? static_cast<long long>((at + static_cast<off_t>(n) + 511) / 512) - *first : 0;
}

// The byte at `at` of a namespace holding `what` (namespace_data): zero, noise, pattern-XXXXXXXX
// (four bytes, least significant first) or data, which differs from sector to sector.
uint8_t namespace_byte(const std::string& what, uint64_t at) {
    // A pattern is "pattern-" plus eight hex digits, repeated little-endian. For example,
    // pattern-11223344 at offset 5 gives 0x33.
    if (what == "zero") return 0x00;
    if (what.compare(0, 8, "pattern-") == 0 && what.size() == 16) {
        uint32_t pattern = static_cast<uint32_t>(std::stoul(what.substr(8), nullptr, 16));
        return static_cast<uint8_t>(pattern >> (8 * (at % 4)));
    }
    // For "noise", the offset is mixed and a multiply's top byte is taken. Any other value, "data"
    // included, returns the low byte of the sector number plus at % 7. For example, offset 1030
    // gives 2 + 1 = 3.
    uint64_t x = at * 0x9E3779B97F4A7C15ull + (what == "noise" ? 0x5DEECE66Dull : 0);
    x ^= x >> 29;
    return static_cast<uint8_t>(what == "noise" ? x * 0xBF58476D1CE4E5B9ull >> 56 : at / 512 + at % 7);
}

// Reads of a namespace's block device: what namespace-data says it holds. The controller's
// character device reads nothing.
ssize_t namespace_pread(Machine& m, Drive& d, int fd, void* buf, size_t count, off_t offset) {
    const unsigned nsid = m.node_by_fd(fd).nsid;
    // nsid 0 is the controller's character device.
    if (nsid == 0 || offset < 0 || (direct(m, fd) && !aligned(buf, count, offset))) {
        errno = EINVAL;
        return -1;
    }
    const std::string line = "read nsid=" + std::to_string(nsid) + " offset=" + std::to_string(offset) +
                             " len=" + std::to_string(count);
    // The refusal is checked before the size, so even reads past the end fail.
    if (d.listed(Key::Refuse, "read")) {
        d.log.push_back(line + " failed");
        errno = EIO;
        return -1;
    }
    // A read at or past the namespace end returns 0 bytes. A read crossing the end is cut short
    // and logged with read=n.
    const off_t size = static_cast<off_t>(namespace_sizes(d)[nsid - 1]) * 512;
    size_t n = offset >= size ? 0 : std::min<size_t>(count, static_cast<size_t>(size - offset));
    const std::string what = namespace_data(d)[nsid - 1];
    for (size_t i = 0; i < n; ++i)
        static_cast<uint8_t*>(buf)[i] = namespace_byte(what, static_cast<uint64_t>(offset) + i);
    d.log.push_back(n == count ? line : line + " read=" + std::to_string(n));
    return static_cast<ssize_t>(n);
}

}  // namespace

// Empty is allowed. Otherwise every item must parse, which is stricter than ranges(), since that
// function skips bad items.
bool valid_sector_ranges(const std::string& v) {
    if (v.empty()) return true;
    if (v.size() > 1024 || v.back() == ',') return false;
    SectorRange r;
    for (const std::string& item : items(v))
        if (!parse_range(item, &r)) return false;
    return true;
}

bool storage_direct_io(const Drive& d) { return d.flag(Key::DirectIo); }

// An unset key means no partitions; unparsable items are skipped.
std::vector<Partition> partitions(const Drive& d) {
    std::vector<Partition> out;
    if (!d.has(Key::Partitions)) return out;
    for (const std::string& item : items(d.get(Key::Partitions))) {
        Partition p;
        if (parse_partition(item, &p)) out.push_back(p);
    }
    return out;
}

bool valid_partitions(const std::string& v) {
    if (v.empty()) return true;
    if (v.size() > 1024) return false;
    Partition p;
    std::vector<std::string> list = items(v);
    // A list has one to fifteen partitions with no trailing comma.
    if (list.empty() || list.size() > 15 || v.back() == ',') return false;
    for (const std::string& item : list)
        if (!parse_partition(item, &p)) return false;
    return true;
}

// For example, "sda" and 1 give "sda1", while "nvme0n1" gives "nvme0n1p1" because the disk name
// ends in a digit.
std::string partition_node(const std::string& disk, int number) {
    bool digit = !disk.empty() && disk.back() >= '0' && disk.back() <= '9';
    return disk + (digit ? "p" : "") + std::to_string(number);
}

std::vector<long long> namespace_sizes(const Drive& d) {
    std::vector<long long> out;
    if (d.has(Key::Namespaces))
        for (const std::string& item : items(d.get(Key::Namespaces))) {
            long long n;
            if (whole_number(item, &n)) out.push_back(n);
        }
    // With no usable list, the drive has one namespace covering all its sectors.
    if (out.empty()) out.push_back(d.num(Key::Sectors));
    return out;
}

bool valid_namespaces(const std::string& v) {
    if (v.empty()) return true;
    std::vector<std::string> list = items(v);
    if (list.empty() || list.size() > 16 || v.back() == ',') return false;
    long long n;
    for (const std::string& item : list)
        if (!whole_number(item, &n)) return false;
    return true;
}

std::vector<std::string> namespace_uses(const Drive& d) {
    std::vector<std::string> out = items(d.get(Key::NamespaceUse));
    // Padded with "free", or cut down, to the number of namespaces.
    out.resize(namespace_sizes(d).size(), "free");
    return out;
}

bool valid_namespace_uses(const std::string& v) {
    std::vector<std::string> list = items(v);
    // Unlike the other lists, an empty value is refused, because items("") returns no items.
    if (list.empty() || list.size() > 16 || v.back() == ',') return false;
    for (const std::string& item : list)
        if (item != "free" && item != "mounted" && item != "swap" && item != "held" && item != "loop") return false;
    return true;
}

// For example, "nvme0" and 1 give "nvme0n1".
std::string namespace_node(const std::string& controller, unsigned nsid) {
    return controller + "n" + std::to_string(nsid);
}

std::vector<uint8_t>& storage_area(Drive& d) {
    std::vector<uint8_t>& area = d.blob("storage");
    size_t size = static_cast<size_t>(device_bytes(d));
    // The blob only ever grows here, zero-filled, so raising the sector count keeps the existing
    // data.
    if (area.size() < size) area.resize(size, 0);
    return area;
}

void zero_storage(Drive& d) {
    std::vector<uint8_t>& area = d.blob("storage");
    // Keeps the blob's size and zeroes only what it already holds.
    std::fill(area.begin(), area.end(), 0);
}

off_t storage_lseek(Machine& m, int fd, off_t offset, int whence) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    // A refused seek leaves the offset unchanged.
    if (d->listed(Key::Refuse, "seek")) {
        errno = EIO;
        return -1;
    }
    off_t start, size;
    node_extent(m, fd, &start, &size);
    // SEEK_END counts from the node's own size, so for a partition it is the partition's end. An
    // unknown whence gives base -1 and fails with EINVAL. Seeking past the end is allowed.
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.offset(fd) : whence == SEEK_END ? size : -1;
    if (base < 0 || base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // The fd offset is relative to the node's start, not the drive's.
    m.offset(fd) = base + offset;
    return m.offset(fd);
}

ssize_t storage_pwrite(Machine& m, int fd, const void* buf, size_t count, off_t offset) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    // An NVMe controller node is a character device: it takes no writes.
    if (offset < 0 || d->kind != Kind::Sata) {
        errno = EINVAL;
        return -1;
    }
    // The kernel refuses these before the drive sees anything.
    if (direct(m, fd) && !aligned(buf, count, offset)) {
        errno = EINVAL;
        return -1;
    }
    if (d->flag(Key::ReadOnly)) {
        errno = EPERM;
        return -1;
    }
    // A partition's writes land at its start on the drive; the drive's log shows where.
    off_t start, size;
    node_extent(m, fd, &start, &size);
    // The counter rises before any refusal check, so failed writes also count. For example,
    // WriteFailAt "3" fails the third pwrite attempt.
    long long n_write = d->num(Key::Writes) + 1;
    d->set_num(Key::Writes, n_write);
    std::string line = "write offset=" + std::to_string(start + offset) + " len=" + std::to_string(count);
    // A drive that sanitizes or security-erases aborts the writes the kernel hands it.
    if (d->listed(Key::Refuse, "write") || write_index_listed(*d, Key::WriteFailAt, n_write) || busy_erasing(m, *d)) {
        d->log.push_back(line + " failed");
        errno = EIO;
        return -1;
    }
    // The write time is spent before the end-of-node check, so a write that gets ENOSPC also costs
    // it.
    spend(m, d->num(Key::WriteSeconds));
    // At or past the end, a zero-length write returns 0 and any other gets ENOSPC; both are logged
    // as failed.
    if (offset >= size) {
        d->log.push_back(line + " failed");
        if (count == 0) return 0;
        errno = ENOSPC;
        return -1;
    }
    size_t n = count;
    // The write is clipped to the node's end, then to WriteLimit (0 means no limit). For example,
    // limit 4096 with count 8192 returns 4096, and the log shows wrote=4096.
    if (static_cast<off_t>(n) > size - offset) n = static_cast<size_t>(size - offset);
    size_t limit = static_cast<size_t>(d->num(Key::WriteLimit));
    if (limit && n > limit) n = limit;
    long long first, sectors;
    sector_span(start + offset, n, &first, &sectors);
    bool bad = first_listed(*d, Key::BadSectors, first, sectors) >= 0;
    // With O_DIRECT the failure is immediate and nothing is stored.
    if (bad && direct(m, fd)) {
        d->log.push_back(line + " failed");
        errno = EIO;
        return -1;
    }
    std::vector<uint8_t>& area = storage_area(*d);
    const std::vector<SectorRange> lost = ranges(*d, Key::LostWrites), bad_list = ranges(*d, Key::BadSectors);
    const uint8_t* from = static_cast<const uint8_t*>(buf);
    if (lost.empty() && bad_list.empty()) {
        std::memcpy(area.data() + start + offset, buf, n);
    } else {
        // Bytes that fall in lost or bad sectors are dropped and keep their old contents, yet they
        // still count in the returned length.
        for (size_t i = 0; i < n; ++i) {
            long long sector = static_cast<long long>((start + offset + static_cast<off_t>(i)) / 512);
            if (!in_ranges(lost, sector) && !in_ranges(bad_list, sector))
                area[static_cast<size_t>(start + offset) + i] = from[i];
        }
    }
    // Through the page cache the write succeeds; writeback fails later and fsync says so.
    if (bad) m.pending_error(fd) = EIO;
    d->log.push_back(n == count ? line : line + " wrote=" + std::to_string(n));
    return static_cast<ssize_t>(n);
}

ssize_t storage_pread(Machine& m, int fd, void* buf, size_t count, off_t offset) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    // Every NVMe fd reads through the namespace path.
    if (d->kind == Kind::Nvme) return namespace_pread(m, *d, fd, buf, count, offset);
    if (offset < 0 || d->kind != Kind::Sata || (direct(m, fd) && !aligned(buf, count, offset))) {
        errno = EINVAL;
        return -1;
    }
    off_t start, size;
    node_extent(m, fd, &start, &size);
    // The counter rises before the refusal check, so failed reads count too.
    d->set_num(Key::Reads, d->num(Key::Reads) + 1);
    std::string line = "read offset=" + std::to_string(start + offset) + " len=" + std::to_string(count);
    if (d->listed(Key::Refuse, "read")) {
        d->log.push_back(line + " failed");
        errno = EIO;
        return -1;
    }
    // Unlike a write, a read at or past the end is logged as a plain read and returns 0.
    if (offset >= size) {
        d->log.push_back(line);
        return 0;
    }
    size_t n = count;
    if (static_cast<off_t>(n) > size - offset) n = static_cast<size_t>(size - offset);
    long long first, sectors;
    sector_span(start + offset, n, &first, &sectors);
    // Any bad sector in the span fails the whole read, whether buffered or direct.
    if (first_listed(*d, Key::BadSectors, first, sectors) >= 0) {
        d->log.push_back(line + " failed");
        errno = EIO;
        return -1;
    }
    // storage_area can grow the blob here if the sector count has risen.
    const std::vector<uint8_t>& area = storage_area(*d);
    std::memcpy(buf, area.data() + start + offset, n);
    d->log.push_back(n == count ? line : line + " read=" + std::to_string(n));
    return static_cast<ssize_t>(n);
}

int storage_fcntl(Machine& m, int fd, int cmd, long arg) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    // Only F_GETFL and F_SETFL are handled; any other cmd fails with EINVAL.
    if (cmd == F_GETFL) return m.flags(fd);
    if (cmd != F_SETFL) {
        errno = EINVAL;
        return -1;
    }
    // Only these three bits change; the access mode and all other flags are kept.
    const int changeable = O_DIRECT | O_NONBLOCK | O_APPEND;
    int wanted = static_cast<int>(arg);
    // A namespace takes direct I/O; a SATA drive as direct-io says.
    if ((wanted & O_DIRECT) && d->kind == Kind::Sata && !storage_direct_io(*d)) {
        errno = EINVAL;
        return -1;
    }
    m.flags(fd) = (m.flags(fd) & ~changeable) | (wanted & changeable);
    return 0;
}

int storage_fsync(Machine& m, int fd) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    // pending is set by a buffered write that hit a bad sector.
    int pending = m.pending_error(fd);
    if (d->listed(Key::Refuse, "fsync") || pending) {
        m.pending_error(fd) = 0;  // reported once, as the kernel does
        d->log.push_back("fsync failed");
        errno = pending ? pending : EIO;
        return -1;
    }
    d->log.push_back("fsync");
    // What the drive confirmed it holds outlasts the program, however it ends.
    std::string error;
    // "fsync" is already logged, so a failed save shows as a logged fsync that still returns EIO.
    if (!m.save(&error)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Declares only keys, with no ATA or NVMe commands. The I/O paths above read these keys on each
// call.
Feature storage_feature() {
    return Feature{
        "storage",
        {
            {Key::WriteLimit, kSata, "0", valid_uint, true, true},
            {Key::WriteFailAt, kSata, "none", valid_index_list, true, true},
            {Key::WriteSeconds, kSata, "0", valid_uint, true, true},
            {Key::Writes, kSata, "0", valid_uint, false, true},
            // Shown by `show` only when set (bad and lost sectors) or not at all, so that a
            // drive without them shows as before.
            {Key::BadSectors, kSata, "", valid_sector_ranges, true, false},
            {Key::LostWrites, kSata, "", valid_sector_ranges, true, false},
            {Key::ReadOnly, kSata, "0", valid_bool, true, false},
            {Key::DirectIo, kSata, "1", valid_bool, true, false},
            {Key::Reads, kSata, "0", valid_uint, false, false},
            // Shown by `show` only when set, so that a drive without them shows as before.
            {Key::Partitions, kSata, "", valid_partitions, true, false},
            {Key::Namespaces, kNvme, "", valid_namespaces, true, false},
            // A loop device (losetup) on the whole disk: no claim, only sysfs tells.
            {Key::LoopBacking, kSata, "0", valid_bool, true, false},
            {Key::NamespaceUse, kNvme, "free", valid_namespace_uses, true, true},
        },
        {},
        {},
    };
}

}  // namespace sim
