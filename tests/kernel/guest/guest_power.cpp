// The power half of the OS seam for the kernel tier's guest programs: no setuid and no restart,
// so that no test program can restart a machine.
#include <morrowkeep/sys/sys.h>

#include <cerrno>

int sys_setuid(uid_t) {
    errno = EPERM;
    return -1;
}
int sys_reboot(int) {
    errno = EPERM;
    return -1;
}
