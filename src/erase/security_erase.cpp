#include <morrowkeep/erase/security_erase.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "device/block_device.h"
#include <morrowkeep/device/capacity.h>
#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/library_output.h>
#include <morrowkeep/erase/erase_result.h>
#include <morrowkeep/erase/settings.h>
#include <morrowkeep/erase/full_erase.h>
#include "erase/progress_thread.h"
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

// The password must not outlive its use in memory the compiler may reuse.
void wipe(unsigned char* p, size_t n) {
    volatile unsigned char* v = p;
    while (n--) *v++ = 0;
}

// A password that a failed erase leaves set would lock the drive at its next power cycle.
void remove_password(int fd, unsigned char* sector) {
    if (SecurityDisablePassword(fd, sector))
        out_puts(OutputLevel::Result, "Security password removed");
    else
        out_puts(OutputLevel::Failure,
                 "Security password could NOT be removed: the drive will lock at its next power cycle");
}

int security_sequence(int fd, const AtaIdentifyData& identity) {
    // Word 0 zero: user password, normal erase, security level high.
    unsigned char sector[512] = {};
    std::memcpy(sector + 2, gErasePassword, strnlen(gErasePassword, 32));
    bool enhanced = (sector[0] & 0x02) != 0;
    uint64_t sectors = ata_capacity_bytes(identity) / 512;
    if (sectors == 0) sectors = getTotalLBA(fd);
    unsigned timeout = erase_unit_timeout_ms(identity, enhanced, sectors);
    int result = kEraseSecurityFail;
    if (SecuritySetPassword(fd, sector)) {
        out_puts(OutputLevel::Progress, "SecurityErasePrepare");
        if (SecurityErasePrepare(fd, sector)) {
            out_puts(OutputLevel::Progress, "SecurityEraseUnit");
            if (SecurityEraseUnitTimeout(fd, sector, timeout)) result = kEraseOk;
        }
        if (result != kEraseOk) remove_password(fd, sector);
    }
    wipe(sector, sizeof sector);
    out_puts(OutputLevel::Result, "SecurityErase  Done");
    return result;
}

}  // namespace

unsigned erase_unit_timeout_ms(const AtaIdentifyData& identity, bool enhanced, uint64_t sectors) {
    const uint64_t kFloorSeconds = 50, kMarginSeconds = 600;
    // No estimate, or one that only says "longer than this": the whole capacity written at an
    // assumed slow 40 MB/s, doubled.
    const uint64_t kSlowBytesPerSecond = 40000000;
    uint64_t seconds = 0;
    unsigned minutes = identity.erase_time_minutes(enhanced);
    if (minutes) seconds = 2 * static_cast<uint64_t>(minutes) * 60 + kMarginSeconds;
    if (!minutes || identity.erase_time_is_lower_bound(enhanced)) {
        uint64_t bound = 2 * (sectors * 512 / kSlowBytesPerSecond);
        if (bound > seconds) seconds = bound;
    }
    if (seconds < kFloorSeconds) seconds = kFloorSeconds;
    uint64_t ms = seconds * 1000;
    return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms);
}

int DoSecurityErase(int fd) {
    // ERASE UNIT's time-out comes from the drive's estimate; unreadable, the data stay zero and
    // the capacity bounds it.
    AtaIdentifyData identity = {};
    if (!Identify(fd, identity.bytes)) std::memset(identity.bytes, 0, sizeof identity.bytes);
    return security_sequence(fd, identity);
}

int SecurityErase(int fd) {
    // A failed request leaves the buffer zero: the drive counts as not frozen.
    AtaIdentifyData identity = {};
    hdio_identity(fd, identity.bytes);
    int result;
    if (identity.security_bit(AtaIdentifyData::kSecurityFrozen)) {
        out_puts(OutputLevel::Progress, "FullErase");
        uint64_t lastSector = 0;
        result = FullErase(fd, &lastSector);
    } else {
        out_puts(OutputLevel::Progress, "DoSecurityErase");
        bProgress_thread = true;
        pthread_t waiting;
        bool started = sys_thread_start(&waiting, ProgressThread, nullptr) == 0;
        result = security_sequence(fd, identity);
        bProgress_thread = false;
        // The status line comes after the last waiting message, never inside it.
        if (started) sys_thread_join(waiting);
    }
    out_flush();
    out_printf(OutputLevel::Progress, "\r\t\tStatus   : ");
    PrintEraseStatus(result);
    return result;
}
