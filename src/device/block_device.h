// Requests to the block-device node itself, outside the ATA and NVMe pass-through.
#pragma once

// The device's size in 512-byte sectors (BLKGETSIZE) into `sectors`. True when the kernel
// answered; false when the request failed, `sectors` then unchanged.
bool block_device_sectors(int fd, unsigned long* sectors);

// The kernel's copy of the drive's IDENTIFY DEVICE data (HDIO_GET_IDENTITY) into `id512`, 512
// bytes. True when the kernel answered; false when the request failed, `id512` then as it was.
bool hdio_identity(int fd, unsigned char* id512);
