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
