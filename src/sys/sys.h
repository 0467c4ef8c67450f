// The OS seam: every call that touches a device node, the clock, sleeping, sync, setuid or
// reboot goes through these functions. Two implementations exist and a program links one:
// linux_io.cpp + linux_host.cpp + linux_power.cpp (the installed utility) or sim_io.cpp +
// sim_host.cpp (tests and morrowkeep-sim). Test programs never link linux_power.cpp, so they
// cannot restart the machine.
// Threads: any thread; the secure erase's waiting thread sleeps through it beside the caller's commands.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Device I/O.
int sys_open(const char* path, int flags);
int sys_close(int fd);
int sys_ioctl(int fd, unsigned long request, void* arg);
off_t sys_lseek(int fd, off_t offset, int whence);
ssize_t sys_write(int fd, const void* buf, size_t count);
ssize_t sys_pwrite(int fd, const void* buf, size_t count, off_t offset);
ssize_t sys_pread(int fd, void* buf, size_t count, off_t offset);
int sys_fsync(int fd);
// F_GETFL and F_SETFL: the overwrite turns direct I/O (O_DIRECT) on and off on its descriptor.
int sys_fcntl(int fd, int cmd, long arg);

// Positioned reads and writes kept in flight together on one descriptor, so that a device that
// works on several requests at once is kept busy (io_uring on Linux). Requests go out at the next
// wait; a wait hands back one finished request. Where the kernel has no io_uring, and on the
// simulated machine, each request is carried out in turn at the wait, in the order given.
struct SysIoQueue;
struct SysIoRequest {
    bool write = false;
    void* data = nullptr;
    size_t length = 0;
    off_t offset = 0;
    uint64_t tag = 0;  // the caller's own, handed back with the result
};
struct SysIoResult {
    uint64_t tag = 0;
    ssize_t moved = 0;  // bytes moved, or -1 with `error` set
    int error = 0;
};
// A queue for `depth` requests at once on `fd`; nullptr (errno set) when none can be made.
SysIoQueue* sys_ioq_open(int fd, unsigned depth);
// False (errno EBUSY) when `depth` requests are already in flight.
bool sys_ioq_submit(SysIoQueue* q, const SysIoRequest& request);
// Waits for a request to finish; false when none is in flight.
bool sys_ioq_wait(SysIoQueue* q, SysIoResult* result);
// Drops the requests not yet sent; those the device already has still finish at a wait.
void sys_ioq_cancel(SysIoQueue* q);
// Waits for what is in flight, then frees the queue.
void sys_ioq_close(SysIoQueue* q);

// What /dev, /sys and /proc say about a node: the device layer finds a path's whole disk, its
// partitions and what holds them through these, so that the simulated machine shows its own.
int sys_stat(const char* path, struct stat* st);  // follows symlinks
// The path with every symlink followed, "." and ".." taken out; false (errno set) when a part
// of it does not exist.
bool sys_realpath(const char* path, std::string* resolved);
// A small file (a sysfs attribute, /proc/self/mountinfo, /proc/swaps) read whole.
bool sys_read_file(const char* path, std::string* text);
// The names in a folder, without "." and "..".
bool sys_list_dir(const char* path, std::vector<std::string>* names);

// Clock and the machine.
time_t sys_time();
unsigned sys_sleep(unsigned seconds);
void sys_sync();
int sys_setuid(uid_t uid);
int sys_reboot(int cmd);

// Threads. On the simulated machine threads take turns in virtual time, so that what a second
// thread prints lands in a fixed place.
int sys_thread_start(pthread_t* thread, void* (*body)(void*), void* arg);
int sys_thread_join(pthread_t thread);
