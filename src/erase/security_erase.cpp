#include "erase/security_erase.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "device/block_device.h"
#include "device/identify_data.h"
#include "erase/erase_result.h"
#include "erase/settings.h"
#include "erase/full_erase.h"
#include "erase/progress_thread.h"
#include "sys/sys.h"
#include "vendor/catalogue.h"

namespace {

// The password must not outlive its use in memory the compiler may reuse.
void wipe(unsigned char* p, size_t n) {
    volatile unsigned char* v = p;
    while (n--) *v++ = 0;
}

}  // namespace

int DoSecurityErase(int fd) {
    // Word 0 zero: user password, normal erase, security level high.
    unsigned char sector[512] = {};
    std::memcpy(sector + 2, gErasePassword, strnlen(gErasePassword, 32));
    int result = kEraseSecurityFail;
    if (SecuritySetPassword(fd, sector)) {
        std::puts("SecurityErasePrepare");
        if (SecurityErasePrepare(fd, sector)) {
            std::puts("SecurityEraseUnit");
            if (SecurityEraseUnit(fd, sector)) result = kEraseOk;
        }
    }
    wipe(sector, sizeof sector);
    std::puts("SecurityErase  Done");
    return result;
}

int SecurityErase(int fd) {
    // A failed request leaves the buffer zero: the drive counts as not frozen.
    AtaIdentifyData identity = {};
    hdio_identity(fd, identity.bytes);
    int result;
    if (identity.security_bit(AtaIdentifyData::kSecurityFrozen)) {
        std::puts("FullErase");
        uint64_t lastSector = 0;
        result = FullErase(fd, &lastSector);
    } else {
        std::puts("DoSecurityErase");
        bProgress_thread = true;
        pthread_t waiting;
        bool started = sys_thread_start(&waiting, ProgressThread, nullptr) == 0;
        result = DoSecurityErase(fd);
        bProgress_thread = false;
        // The status line comes after the last waiting message, never inside it.
        if (started) sys_thread_join(waiting);
    }
    std::fflush(stdout);
    std::printf("\r\t\tStatus   : ");
    PrintEraseStatus(result);
    return result;
}
