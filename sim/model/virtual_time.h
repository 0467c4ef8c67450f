// Virtual time for the simulated machine. The threads of a simulated program take turns: one
// runs at a time and gives up its turn only when it waits (a sleep, a command that takes time, a
// join). When every thread waits, the clock jumps to the earliest wake-up and that thread goes
// on; equal wake-ups go in the order the threads began to wait. So a run with a second thread
// prints the same transcript every time, and a lone thread's sleep passes at once.
#pragma once

#include <pthread.h>

#include "sim/model/machine.h"

namespace sim {

// The calling thread spends `seconds` of virtual time.
void spend(Machine& m, long long seconds);

// Starts `body(arg)` on a new thread, which runs first, until it waits or ends.
int start_thread(Machine& m, pthread_t* thread, void* (*body)(void*), void* arg);

// Waits until the thread has ended.
int join_thread(Machine& m, pthread_t thread);

}  // namespace sim
