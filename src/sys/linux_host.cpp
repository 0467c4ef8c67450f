// The real clock, sleeping, sync and threads.
#include <morrowkeep/sys/sys.h>

#include <unistd.h>

// Seconds since the epoch, from the real clock.
time_t sys_time() { return ::time(nullptr); }
// Returns the seconds left unslept when a signal cuts the sleep short.
unsigned sys_sleep(unsigned seconds) { return ::sleep(seconds); }
void sys_sync() { ::sync(); }
// Default attributes; returns pthread_create's error number, zero on success.
int sys_thread_start(pthread_t* thread, void* (*body)(void*), void* arg) {
    return ::pthread_create(thread, nullptr, body, arg);
}
int sys_thread_join(pthread_t thread) { return ::pthread_join(thread, nullptr); }
