// ATA IDENTIFY DEVICE.
// Threads: on the caller's thread, one synchronous command at a time per drive.
#pragma once

// Reads the 512 bytes of IDENTIFY DEVICE data: true when they were delivered, false when the
// kernel refused the request or the drive ended the command with an error. Prints nothing.
bool Identify(int fd, unsigned char* buffer);
