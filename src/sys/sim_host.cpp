// The simulated clock and machine: sleeping advances a virtual clock at once; sync, setuid and
// reboot are recorded, never executed.
#include "sim/model/machine.h"
#include "sys/sys.h"

time_t sys_time() { return sim::machine().now(); }

unsigned sys_sleep(unsigned seconds) {
    sim::Machine& m = sim::machine();
    m.advance(seconds);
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
