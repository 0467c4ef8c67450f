/*
 * Runs the simulated program's threads one at a time over one global turn table guarded by a
 * single mutex. A thread that waits marks itself Sleeping, Joining or Ready and calls pass_turn.
 * pass_turn gives the turn to the front of the ready queue or, failing that, to the earliest
 * sleeper, moving the machine clock forward. Threads block on the shared condition variable until
 * `current` names them.
 */
#include "sim/model/virtual_time.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

namespace sim {

namespace {

// Ready threads sit in `ready`, Sleeping ones wait for `until`, Joining ones for `target` to reach
// Done, and a Done entry stays until join_thread erases it.
enum class State { Running, Ready, Sleeping, Joining, Done };

struct Thread {
    State state = State::Running;
    time_t until = 0;    // wake-up, while sleeping
    uint64_t since = 0;  // when it began to wait, to order equal wake-ups
    int target = 0;      // the thread it joins
    pthread_t handle{};
    bool started_here = false;
};

struct Turns {
    std::mutex mu;
    std::condition_variable cv;
    std::map<int, Thread> threads;
    std::deque<int> ready;
    int current = 0;  // the thread whose turn it is; 0: nobody's
    int next_id = 1;
    // Bumped by each spend and copied into `since`, so a lower value means the thread began to
    // sleep earlier.
    uint64_t waits = 0;
};

Turns& turns() {
    static Turns t;
    return t;
}

// Stays 0 until self or run_thread assigns an id; ids start at 1, so 0 means none yet.
thread_local int tl_id = 0;

// A thread that the simulated machine did not start (the program's first thread) gets an
// identity the first time it waits; it takes the turn if nobody has it.
int self(Turns& t, std::unique_lock<std::mutex>& lock) {
    if (tl_id) return tl_id;
    tl_id = t.next_id++;
    Thread& me = t.threads[tl_id];
    if (t.current == 0) {
        t.current = tl_id;
    } else {
        me.state = State::Ready;
        t.ready.push_back(tl_id);
        t.cv.wait(lock, [&] { return t.current == tl_id; });
        me.state = State::Running;
    }
    return tl_id;
}

// Hands the turn on, from a thread that waits or ends. Called with the lock held.
void pass_turn(Machine& m, Turns& t) {
    if (!t.ready.empty()) {
        t.current = t.ready.front();
        t.ready.pop_front();
    } else {
        int next = 0;
        for (auto& [id, th] : t.threads) {
            if (th.state != State::Sleeping) continue;
            // Worked: A sleeps until 10 with since 3 and B until 10 with since 2, so B wins the
            // tie.
            const Thread* best = next ? &t.threads[next] : nullptr;
            if (!best || th.until < best->until || (th.until == best->until && th.since < best->since)) next = id;
        }
        // Nobody is ready or sleeping, so every remaining thread is joining another and none could
        // ever run.
        if (!next) {
            std::fprintf(stderr, "morrowkeep-sim: every thread waits for another one\n");
            std::abort();
        }
        Thread& th = t.threads[next];
        // The clock only moves forward; a wake-up already past leaves it unchanged.
        if (th.until > m.now()) m.set_clock(th.until);
        t.current = next;
    }
    t.threads[t.current].state = State::Running;
    t.cv.notify_all();
}

void wait_for_turn(Turns& t, std::unique_lock<std::mutex>& lock, int id) {
    t.cv.wait(lock, [&] { return t.current == id; });
}

struct StartArgs {
    Machine* m;
    int id;
    void* (*body)(void*);
    void* arg;
};

void* run_thread(void* p) {
    StartArgs a = *static_cast<StartArgs*>(p);
    delete static_cast<StartArgs*>(p);
    Turns& t = turns();
    {
        std::unique_lock<std::mutex> lock(t.mu);
        // The new thread blocks here until start_thread makes it current.
        wait_for_turn(t, lock, a.id);
    }
    // Set after the wait so that waits made by the body find this id instead of self registering a
    // new thread.
    tl_id = a.id;
    void* result = a.body(a.arg);
    std::unique_lock<std::mutex> lock(t.mu);
    t.threads[a.id].state = State::Done;
    for (auto& [id, th] : t.threads)
        if (th.state == State::Joining && th.target == a.id) {
            th.state = State::Ready;
            t.ready.push_back(id);
        }
    pass_turn(*a.m, t);
    return result;
}

}  // namespace

void spend(Machine& m, long long seconds) {
    Turns& t = turns();
    std::unique_lock<std::mutex> lock(t.mu);
    int id = self(t, lock);
    Thread& me = t.threads[id];
    me.state = State::Sleeping;
    // Negative seconds count as zero: the thread still yields but may wake at once.
    me.until = m.now() + static_cast<time_t>(seconds < 0 ? 0 : seconds);
    me.since = ++t.waits;
    pass_turn(m, t);
    wait_for_turn(t, lock, id);
}

int start_thread(Machine& m, pthread_t* thread, void* (*body)(void*), void* arg) {
    Turns& t = turns();
    std::unique_lock<std::mutex> lock(t.mu);
    int me = self(t, lock);
    int id = t.next_id++;
    Thread& th = t.threads[id];
    th.state = State::Ready;
    th.started_here = true;
    // The lock is still held and `current` is not yet `id`, so the new thread cannot run before
    // the hand-over below.
    int rc = ::pthread_create(&th.handle, nullptr, run_thread, new StartArgs{&m, id, body, arg});
    if (rc != 0) {
        t.threads.erase(id);
        return rc;
    }
    *thread = th.handle;
    // The new thread goes first; its starter is next in line.
    t.threads[me].state = State::Ready;
    // Pushed to the front so the starter runs right after the new thread yields, ahead of threads
    // already ready.
    t.ready.push_front(me);
    t.current = id;
    t.threads[id].state = State::Running;
    t.cv.notify_all();
    wait_for_turn(t, lock, me);
    return 0;
}

int join_thread(Machine& m, pthread_t thread) {
    Turns& t = turns();
    std::unique_lock<std::mutex> lock(t.mu);
    int me = self(t, lock);
    int target = 0;
    for (auto& [id, th] : t.threads)
        if (th.started_here && ::pthread_equal(th.handle, thread)) target = id;
    // A handle not started by start_thread, or already joined and erased, is not found.
    if (!target) return ESRCH;
    if (t.threads[target].state != State::Done) {
        Thread& self_th = t.threads[me];
        self_th.state = State::Joining;
        self_th.target = target;
        pass_turn(m, t);
        wait_for_turn(t, lock, me);
    }
    // Erasing the entry makes a second join of the same handle return ESRCH.
    t.threads.erase(target);
    lock.unlock();
    // Called without the lock, since it may block until the ended thread has returned from
    // run_thread.
    return ::pthread_join(thread, nullptr);
}

}  // namespace sim
