/*
 * Plays the kernel's part in device ioctls on simulated drives. kernel_ioctl maps the descriptor
 * to a drive and sends the request to SG_IO handling, the NVMe admin pass-through or a
 * block-device request, then saves the machine. SG_IO translates an ATA PASS-THROUGH command block
 * into an AtaCommand, and later turns the AtaReply into SCSI status and sense bytes. Each
 * pass-through request is recorded in the single kernel_trace and matched to a registered feature,
 * whose name picks the next fault. It is then logged on the drive and only then run. A refused
 * request returns before it is logged; a timed-out one is logged and costs virtual time.
 */
#include "sim/model/kernel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/fs.h>
#include <linux/hdreg.h>

#include "sim/model/faults.h"
#include "sim/model/features.h"
#include "sim/model/identity.h"
#include "sim/model/storage.h"
#include "sim/model/virtual_time.h"

namespace sim {

namespace {

// Values shared across header and sense fields: kCheckCondition is a SCSI status, kDriverSense
// goes in driver_status, kDidError and kDidTimeOut are host status values, and the rest are sense
// keys.
enum : uint8_t {
    kGood = 0x00,
    kCheckCondition = 0x02,
    kDriverSense = 0x08,
    kDidError = 0x07,
    kDidTimeOut = 0x03,
    kIllegalRequest = 0x05,
    kAbortedCommand = 0x0B,
    kRecoveredError = 0x01,
};

// Gives the drive log 0, 1 or 2 for no data, from the device and to the device; any other value,
// such as SG_DXFER_TO_FROM_DEV, is logged as its raw number.
int direction_code(int dxfer_direction) {
    switch (dxfer_direction) {
        case SG_DXFER_NONE: return 0;
        case SG_DXFER_FROM_DEV: return 1;
        case SG_DXFER_TO_DEV: return 2;
        default: return dxfer_direction;
    }
}

// Fixed-format sense with ILLEGAL REQUEST, as the SCSI layer reports a CDB that libata rejects.
void illegal_request(sg_io_hdr_t* h, uint8_t asc) {
    // Byte 0 0x70 is current-error fixed format, byte 2 the sense key, byte 7 an additional length
    // of 10 (18 bytes in all), byte 12 the ASC.
    uint8_t sense[18] = {0x70, 0, kIllegalRequest, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, asc, 0, 0, 0, 0, 0};
    // The sense is cut to the caller's mx_sb_len, so a zero mx_sb_len gets no sense bytes.
    int n = h->mx_sb_len < sizeof sense ? h->mx_sb_len : static_cast<int>(sizeof sense);
    if (h->sbp && n > 0) std::memcpy(h->sbp, sense, n);
    h->sb_len_wr = static_cast<unsigned char>(n);
    h->status = kCheckCondition;
    // masked_status is the status shifted right by one, as the sg interface reports it: 0x02 gives
    // 0x01.
    h->masked_status = kCheckCondition >> 1;
    h->driver_status = kDriverSense;
}

// libata's protocol mapping: only these protocols are carried out.
bool known_protocol(int protocol) {
    // The values come from the PROTOCOL field of the command block; any other value makes the
    // caller answer INVALID FIELD IN CDB.
    switch (protocol) {
        case 3:  // non-data
        case 4:
        case 5:  // PIO data-in, data-out
        case 6:
        case 10:
        case 11:  // DMA
        case 12:  // FPDMA
            return true;
        default: return false;
    }
}

// PROTOCOL is bits 1 to 4 of byte 1 and CK_COND is bit 5 of byte 2 in both forms. In ATA(16) with
// EXTEND the high bytes sit just before each low byte: cdb[8]=0x10, cdb[10]=0x20, cdb[12]=0x30 and
// cdb[7]=0x01 give LBA 0x01302010. ATA(12) has no EXTEND, so only 24 LBA bits are read and DEVICE
// is kept as sent.
AtaCommand decode(const uint8_t* cdb, bool ata16) {
    AtaCommand c;
    c.ata16 = ata16;
    c.protocol = (cdb[1] >> 1) & 0x0F;
    c.ck_cond = (cdb[2] & 0x20) != 0;
    if (ata16) {
        c.extend = (cdb[1] & 0x01) != 0;
        c.feature = cdb[4];
        c.count = cdb[6];
        c.lba = static_cast<uint64_t>(cdb[8]) | static_cast<uint64_t>(cdb[10]) << 8 |
                static_cast<uint64_t>(cdb[12]) << 16;
        if (c.extend) {
            c.feature |= static_cast<uint16_t>(cdb[3] << 8);
            c.count |= static_cast<uint16_t>(cdb[5] << 8);
            c.lba |= static_cast<uint64_t>(cdb[7]) << 24 | static_cast<uint64_t>(cdb[9]) << 32 |
                     static_cast<uint64_t>(cdb[11]) << 40;
        }
        c.device = cdb[13];
        c.command = cdb[14];
    } else {
        c.feature = cdb[3];
        c.count = cdb[4];
        c.lba = static_cast<uint64_t>(cdb[5]) | static_cast<uint64_t>(cdb[6]) << 8 |
                static_cast<uint64_t>(cdb[7]) << 16;
        c.device = cdb[8];
        c.command = cdb[9];
    }
    return c;
}

// Asks every feature's ATA handlers in registration order; the first that names the command wins,
// and that name chooses faults. An unclaimed command still gets a name, such as "ata-2f" for
// command 0x2F, so faults can target it.
const AtaFeature* find_ata(const Drive& d, const AtaCommand& c, std::string* name) {
    for (const Feature& f : features())
        for (const AtaFeature& a : f.ata)
            if (const char* n = a.name_of(d, c)) {
                *name = n;
                return &a;
            }
    char b[16];
    std::snprintf(b, sizeof b, "ata-%02x", c.command);
    *name = b;
    return nullptr;
}

// Same search for NVMe handlers; an unclaimed opcode 0x1F is named "nvme-1f".
const NvmeFeature* find_nvme(const Drive& d, const NvmeCommand& c, std::string* name) {
    for (const Feature& f : features())
        for (const NvmeFeature& a : f.nvme)
            if (const char* n = a.name_of(d, c)) {
                *name = n;
                return &a;
            }
    char b[16];
    std::snprintf(b, sizeof b, "nvme-%02x", c.opcode);
    *name = b;
    return nullptr;
}

// libata calls an ending STATUS with BSY, DF, DRQ or ERR an error, not only ERR and DF.
bool kernel_sees_error(const AtaReply& r) { return (r.status & 0xA9) != 0; }

// The LBA48 flags of fixed sense: EXTEND, upper COUNT byte non-zero, upper LBA bytes non-zero.
uint8_t lba48_flags(bool extend, const AtaReply& r) {
    // With EXTEND, a COUNT of 0x0100 and an LBA of 0x01000000 give 0x80|0x40|0x20 = 0xE0. Without
    // EXTEND the flags are always 0.
    if (!extend) return 0;
    uint8_t f = 0x80;
    if (r.count >> 8) f |= 0x40;
    if (r.lba >> 24) f |= 0x20;
    return f;
}

}  // namespace

// A success without CK_COND gets no sense (status 0, len 0). A CK_COND success always gets
// descriptor sense with RECOVERED ERROR. A failure takes the layout named by the drive:
// "descriptor", "fixed", or any other text for the older libata layout.
SenseResult sat_sense(const std::string& layout, bool ck_cond, bool extend, const AtaReply& r) {
    SenseResult s;
    bool failed = kernel_sees_error(r);
    if (!failed && !ck_cond) return s;
    s.status = kCheckCondition;
    s.driver_status = kDriverSense;
    uint8_t* b = s.sense;
    if (!failed || layout == "descriptor") {
        // Descriptor sense with the ATA Status Return descriptor; always so for CK_COND successes.
        b[0] = 0x72;
        b[1] = failed ? kAbortedCommand : kRecoveredError;
        b[2] = 0x00;
        b[3] = failed ? 0x00 : 0x1D;  // ATA PASS-THROUGH INFORMATION AVAILABLE
        // The additional length of 14 is one 14-byte descriptor, so 8 + 14 gives the 22 bytes
        // reported.
        b[7] = 0x0E;
        uint8_t* d = b + 8;
        // Descriptor 0x09 (ATA Status Return) with 12 more bytes; byte 2 carries EXTEND, and the
        // odd bytes hold the low register bytes.
        d[0] = 0x09;
        d[1] = 0x0C;
        d[2] = extend ? 1 : 0;
        d[3] = r.error;
        d[5] = static_cast<uint8_t>(r.count);
        d[7] = static_cast<uint8_t>(r.lba);
        d[9] = static_cast<uint8_t>(r.lba >> 8);
        d[11] = static_cast<uint8_t>(r.lba >> 16);
        if (extend) {
            d[4] = static_cast<uint8_t>(r.count >> 8);
            d[6] = static_cast<uint8_t>(r.lba >> 24);
            d[8] = static_cast<uint8_t>(r.lba >> 32);
            d[10] = static_cast<uint8_t>(r.lba >> 40);
        }
        d[12] = r.device;
        d[13] = r.status;
        s.len = 22;
        return s;
    }
    if (layout == "fixed") {
        // Fixed sense as SAT defines it: ERROR, STATUS, DEVICE, COUNT in the INFORMATION field.
        b[0] = 0xF0;
        b[2] = kAbortedCommand;
        b[3] = r.error;
        b[4] = r.status;
        b[5] = r.device;
        b[6] = static_cast<uint8_t>(r.count);
        b[7] = 0x0A;
        b[8] = lba48_flags(extend, r);
        b[9] = static_cast<uint8_t>(r.lba);
        b[10] = static_cast<uint8_t>(r.lba >> 8);
        b[11] = static_cast<uint8_t>(r.lba >> 16);
        s.len = 18;
        return s;
    }
    // The older libata layout: ERROR and STATUS at sense bytes 8 and 9.
    b[0] = 0x70;
    b[2] = kAbortedCommand;
    b[7] = 0x0A;
    b[8] = r.error;
    b[9] = r.status;
    b[10] = r.device;
    b[11] = static_cast<uint8_t>(r.count);
    b[16] = lba48_flags(extend, r);
    b[17] = static_cast<uint8_t>(r.lba);  // LBA mid and high fall beyond the 18 bytes reported
    s.len = 18;
    return s;
}

// {0x85, 0x06} gives "85 06"; the 4-byte buffer fits a blank, two digits and the NUL.
std::string hex_bytes(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// A function-local static, so every caller shares one trace, built on first use; each request
// overwrites the previous record of its kind.
KernelTrace& kernel_trace() {
    static KernelTrace trace;
    return trace;
}

namespace {
// Declared ahead so that sat_sg_io, which wraps it with tracing, can come first.
int sat_sg_io_request(Machine& m, Drive& drive, sg_io_hdr_t* h);
}  // namespace

// The header is copied before the request writes its output fields. The CDB copy takes at most 16
// bytes and leaves the rest zero.
int sat_sg_io(Machine& m, Drive& drive, sg_io_hdr_t* h) {
    KernelTrace& trace = kernel_trace();
    trace.has_sg = true;
    trace.sg = *h;
    std::memset(trace.cdb, 0, sizeof trace.cdb);
    if (h->cmdp) std::memcpy(trace.cdb, h->cmdp, h->cmd_len < 16 ? h->cmd_len : 16);
    int result = sat_sg_io_request(m, drive, h);
    // The SCSI layer flags any non-good outcome in info, as the real SG_IO does.
    if (result == 0 && (h->masked_status || h->host_status || h->driver_status)) h->info |= SG_INFO_CHECK;
    return result;
}

namespace {
int sat_sg_io_request(Machine& m, Drive& drive, sg_io_hdr_t* h) {
    // Only interface 'S' headers are accepted; any other gives ENOSYS, as sg answers.
    if (h->interface_id != 'S') {
        errno = ENOSYS;
        return -1;
    }
    if (!h->cmdp || h->cmd_len < 6 || h->cmd_len > 16) {
        errno = EINVAL;
        return -1;
    }
    // The block layer decides the data direction from the length and the direction field.
    bool writing = false;
    // With a zero dxfer_len the direction is not checked. SG_DXFER_TO_FROM_DEV counts as reading.
    if (h->dxfer_len) {
        switch (h->dxfer_direction) {
            case SG_DXFER_TO_DEV: writing = true; break;
            case SG_DXFER_FROM_DEV:
            case SG_DXFER_TO_FROM_DEV: break;
            default: errno = EINVAL; return -1;
        }
        if (!h->dxferp) {
            errno = EFAULT;
            return -1;
        }
    }
    // Output fields are cleared only once the header passes these checks; an earlier -1 leaves
    // them as submitted.
    h->status = h->masked_status = h->msg_status = 0;
    h->sb_len_wr = 0;
    h->host_status = h->driver_status = 0;
    h->resid = 0;
    h->duration = 0;
    h->info = 0;

    uint8_t cdb[16] = {};
    std::memcpy(cdb, h->cmdp, h->cmd_len);
    // Opcode and length must both match, so 0xA1 with a 16-byte length is rejected as an unknown
    // opcode.
    bool ata12 = cdb[0] == 0xA1 && h->cmd_len == 12;
    bool ata16 = cdb[0] == 0x85 && h->cmd_len == 16;
    if (!ata12 && !ata16) {
        illegal_request(h, 0x20);  // INVALID COMMAND OPERATION CODE
        return 0;
    }
    AtaCommand cmd = decode(cdb, ata16);
    bool data_dir = h->dxfer_len != 0;
    // cdb[2] & 0x03 is T_LENGTH; zero says no data, so a buffer sent with it is rejected.
    if (!known_protocol(cmd.protocol) || ((cdb[2] & 0x03) == 0 && data_dir)) {
        illegal_request(h, 0x24);  // INVALID FIELD IN CDB
        return 0;
    }
    cmd.to_device = writing;
    cmd.data = static_cast<uint8_t*>(h->dxferp);
    cmd.len = h->dxfer_len;

    std::string name;
    const AtaFeature* feature = find_ata(drive, cmd, &name);
    // One fault is drawn per command, keyed by the command's name.
    Fault fault = next_fault(drive, name);
    // A refusal returns before the log line and on_command, so the drive keeps no trace of it.
    if (fault == Fault::Refuse) {
        errno = EIO;
        return -1;
    }
    drive.log.push_back("ata " + hex_bytes(cdb, h->cmd_len) + " dir=" +
                        std::to_string(direction_code(h->dxfer_direction)) + " len=" + std::to_string(h->dxfer_len));
    if (m.on_command) m.on_command(drive);
    // The block layer's default when the request names none.
    cmd.timeout_ms = h->timeout ? h->timeout : 60000;
    if (fault == Fault::Timeout) {
        // The whole time-out passes as virtual time in whole seconds (1500 ms gives 1 s); the host
        // status is DID_TIME_OUT and no sense is written.
        spend(m, cmd.timeout_ms / 1000);
        h->host_status = kDidTimeOut;
        return 0;
    }
    AtaReply reply;
    // The reply starts as an echo of the command's registers, so a handler that only sets the
    // status returns them unchanged.
    reply.count = cmd.count;
    reply.lba = cmd.lba;
    reply.device = cmd.device;
    // A Fail fault, an unclaimed command or a sanitize refusal aborts without running the handler;
    // a later refusal check runs only when the earlier conditions are false.
    if (fault == Fault::Fail || !feature || sanitize_refuses(m, drive, cmd) || security_erase_refuses(m, drive, cmd))
        reply.abort();
    else
        feature->run(m, drive, cmd, reply);
    // A handler can time out on its own; it is then reported like a timeout fault, without sense.
    if (cmd.timed_out) {
        h->host_status = kDidTimeOut;
        return 0;
    }

    // The sense layout is the drive's Sense setting.
    SenseResult s = sat_sense(drive.get(Key::Sense), cmd.ck_cond, cmd.extend, reply);
    h->status = s.status;
    h->masked_status = s.status >> 1;
    h->driver_status = s.driver_status;
    int n = s.len < h->mx_sb_len ? s.len : h->mx_sb_len;
    if (h->sbp && n > 0) std::memcpy(h->sbp, s.sense, n);
    h->sb_len_wr = static_cast<unsigned char>(n);
    return 0;
}
}  // namespace

int nvme_admin(Machine& m, Drive& drive, nvme_passthru_cmd* p) {
    // The trace's 72 bytes must match the kernel's record size, or the copy below would overrun or
    // fall short.
    static_assert(sizeof *p == sizeof kernel_trace().nvme, "the kernel's admin command record");
    kernel_trace().has_nvme = true;
    std::memcpy(kernel_trace().nvme, p, sizeof *p);
    NvmeCommand c;
    c.opcode = p->opcode;
    c.nsid = p->nsid;
    c.cdw10 = p->cdw10;
    c.cdw11 = p->cdw11;
    c.cdw12 = p->cdw12;
    c.cdw13 = p->cdw13;
    c.cdw14 = p->cdw14;
    c.cdw15 = p->cdw15;
    // addr is a pointer carried as a 64-bit integer; the caller shares this address space, so it
    // is used directly.
    c.data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(p->addr));
    c.len = p->data_len;
    c.timeout_ms = p->timeout_ms;
    // A zero data_len with a null address is accepted; a length without a buffer gives EFAULT.
    if (c.len && !c.data) {
        errno = EFAULT;
        return -1;
    }
    std::string name;
    const NvmeFeature* feature = find_nvme(drive, c, &name);
    Fault fault = next_fault(drive, name);
    if (fault == Fault::Refuse) {
        errno = EIO;
        return -1;
    }
    char line[128];
    std::snprintf(line, sizeof line, "nvme opcode=%02X nsid=%u cdw10=%08X cdw12=%08X len=%u", c.opcode, c.nsid, c.cdw10,
                  c.cdw12, c.len);
    drive.log.push_back(line);
    if (m.on_command) m.on_command(drive);
    if (fault == Fault::Timeout) {
        // The process sees EINTR after 60 s of virtual time; the command is already logged.
        spend(m, 60);  // the driver's admin time-out, then the controller is reset
        errno = EINTR;
        return -1;
    }
    // Cleared before any status return, so a failed command never leaves an old result.
    p->result = 0;
    // Positive returns are NVMe status codes, which the ioctl returns as they are; only -1 uses
    // errno.
    if (fault == Fault::Fail) return kNvmeInvalidField;
    if (!feature) return kNvmeInvalidOpcode;
    if (nvme_sanitize_refuses(m, drive, c)) return kNvmeSanitizeInProgress;
    int status = feature->run(m, drive, c);
    // A time-out inside the handler ends like a timeout fault.
    if (c.timed_out) {
        errno = EINTR;
        return -1;
    }
    return status;
}

namespace {
// Declared ahead so that kernel_ioctl, which saves after it, can come first.
int device_request(Machine& m, int fd, unsigned long request, void* arg);
}  // namespace

// A drive keeps what it received whatever becomes of the program afterwards: the machine is
// saved after every request that reached a drive (what changed: state, new log lines, blobs
// written).
int kernel_ioctl(Machine& m, int fd, unsigned long request, void* arg) {
    // save may change errno, so the request's errno is kept and restored. A save failure is only
    // printed, and the request's result stands.
    int result = device_request(m, fd, request, arg);
    int saved_errno = errno;
    std::string error;
    if (!m.save(&error)) std::fprintf(stderr, "morrowkeep-sim: %s\n", error.c_str());
    errno = saved_errno;
    return result;
}

namespace {
int device_request(Machine& m, int fd, unsigned long request, void* arg) {
    // A descriptor that names no simulated drive gives EBADF.
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    // A namespace's block device says which namespace it is; the request takes no argument.
    if (request == NVME_IOCTL_ID) {
        // nsid 0 marks the controller's character device, which answers ENOTTY. This is checked
        // before the null-argument test because the request takes none.
        unsigned nsid = m.node_by_fd(fd).nsid;
        if (nsid) return static_cast<int>(nsid);
        errno = ENOTTY;
        return -1;
    }
    // Every other request needs an argument, else EFAULT.
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    if (d->kind == Kind::Sata) {
        if (request == SG_IO) return sat_sg_io(m, *d, static_cast<sg_io_hdr_t*>(arg));
        if (request == BLKGETSIZE) {
            // Any fault kind drawn for this name, a timeout included, gives EIO.
            if (next_fault(*d, "blkgetsize") != Fault::None) {
                errno = EIO;
                return -1;
            }
            Node n = m.node_by_fd(fd);
            long long sectors = d->num(Key::Sectors);
            // The whole disk reports Sectors; a partition node n reports entry n - 1 of
            // partitions(), so partition 1 is the first entry.
            if (n.partition) sectors = partitions(*d)[static_cast<size_t>(n.partition - 1)].sectors;
            *static_cast<unsigned long*>(arg) = static_cast<unsigned long>(sectors);
            return 0;
        }
        if (request == HDIO_GET_IDENTITY) {
            if (next_fault(*d, "hdio-get-identity") != Fault::None) {
                errno = EIO;
                return -1;
            }
            // Fills 512 bytes at arg with the same data IDENTIFY DEVICE returns.
            build_ata_identify(*d, static_cast<uint8_t*>(arg));
            return 0;
        }
    } else if (request == NVME_IOCTL_ADMIN_CMD) {
        // Admin commands are taken on any node of an NVMe drive.
        return nvme_admin(m, *d, static_cast<nvme_passthru_cmd*>(arg));
    } else if (unsigned nsid = m.node_by_fd(fd).nsid) {
        // A namespace's block device: which namespace it is, and its size. The controller's
        // character device answers neither.
        if (request == BLKGETSIZE) {
            *static_cast<unsigned long*>(arg) = static_cast<unsigned long>(namespace_sizes(*d)[nsid - 1]);
            return 0;
        }
    }
    // Anything else gives ENOTTY, SG_IO on an NVMe drive included.
    errno = ENOTTY;
    return -1;
}
}  // namespace

}  // namespace sim
