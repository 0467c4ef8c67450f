// The real clock and the real machine. Linked into the installed utility only: no test binary
// links this file, so no test can restart the computer.
#include "sys/sys.h"

#include <sys/reboot.h>
#include <unistd.h>

time_t sys_time() { return ::time(nullptr); }
unsigned sys_sleep(unsigned seconds) { return ::sleep(seconds); }
void sys_sync() { ::sync(); }
int sys_setuid(uid_t uid) { return ::setuid(uid); }
int sys_reboot(int cmd) { return ::reboot(cmd); }
int sys_thread_start(pthread_t* thread, void* (*body)(void*), void* arg) {
    return ::pthread_create(thread, nullptr, body, arg);
}
int sys_thread_join(pthread_t thread) { return ::pthread_join(thread, nullptr); }
