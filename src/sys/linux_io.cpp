// Real device I/O: one line per call.
#include "sys/sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int sys_open(const char* path, int flags) { return ::open(path, flags); }
int sys_close(int fd) { return ::close(fd); }
int sys_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
off_t sys_lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
ssize_t sys_write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
ssize_t sys_pwrite(int fd, const void* buf, size_t count, off_t offset) { return ::pwrite(fd, buf, count, offset); }
int sys_fsync(int fd) { return ::fsync(fd); }
