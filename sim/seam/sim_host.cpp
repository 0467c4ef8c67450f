// The simulated clock and machine: sleeping spends virtual time (at once, for a lone thread);
// sync, setuid and reboot are recorded, never executed.
#include <csignal>
#include <cstdlib>

#include "sim/model/machine.h"
#include "sim/model/virtual_time.h"
#include <morrowkeep/sys/sys.h>

time_t sys_time() { return sim::machine().now(); }

namespace {

// Test hook: MORROWKEEP_SIM_KILL_AT_SLEEP=N ends the process with SIGKILL at its N-th sleep, as if
// it were killed while it waits.
void kill_at_sleep() {
    static int sleeps = 0;
    const char* at = std::getenv("MORROWKEEP_SIM_KILL_AT_SLEEP");
    if (at && std::atoi(at) == ++sleeps) std::raise(SIGKILL);
}

}  // namespace

unsigned sys_sleep(unsigned seconds) {
    kill_at_sleep();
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
