/*
 * Two ioctls on the open block-device node; each reports only whether the kernel answered.
 */
#include "device/block_device.h"

#include <linux/fs.h>
#include <linux/hdreg.h>

#include <morrowkeep/sys/sys.h>

bool block_device_sectors(int fd, unsigned long* sectors) { return sys_ioctl(fd, BLKGETSIZE, sectors) != -1; }

bool hdio_identity(int fd, unsigned char* id512) { return sys_ioctl(fd, HDIO_GET_IDENTITY, id512) != -1; }
