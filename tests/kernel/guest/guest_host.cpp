// The host half of the OS seam for the kernel tier's guest programs: the real clock, sleep and
// sync, but no setuid and no restart, so that no test program can restart a machine.
#include "sys/sys.h"

#include <cerrno>
#include <unistd.h>

time_t sys_time() { return ::time(nullptr); }
unsigned sys_sleep(unsigned seconds) { return ::sleep(seconds); }
void sys_sync() { ::sync(); }
int sys_setuid(uid_t) {
    errno = EPERM;
    return -1;
}
int sys_reboot(int) {
    errno = EPERM;
    return -1;
}
