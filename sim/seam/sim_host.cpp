// The simulated clock and machine: sleeping spends virtual time (at once, for a lone thread);
// sync, setuid and reboot are recorded, never executed.
#include "sim/model/machine.h"
#include "sim/model/virtual_time.h"
#include "sys/sys.h"

time_t sys_time() { return sim::machine().now(); }

unsigned sys_sleep(unsigned seconds) {
    sim::Machine& m = sim::machine();
    sim::spend(m, seconds);
    m.host.slept += seconds;
    return 0;
}

void sys_sync() { ++sim::machine().host.syncs; }

int sys_setuid(uid_t) {
    ++sim::machine().host.setuid;
    return 0;
}

int sys_reboot(int) {
    ++sim::machine().host.reboots;
    return 0;
}

int sys_thread_start(pthread_t* thread, void* (*body)(void*), void* arg) {
    return sim::start_thread(sim::machine(), thread, body, arg);
}

int sys_thread_join(pthread_t thread) { return sim::join_thread(sim::machine(), thread); }
