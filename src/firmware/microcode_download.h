// Firmware update through DOWNLOAD MICROCODE, with the IDENTIFY template inside the image patched
// from the drive and the settings file, and the last sector sealed with a checksum byte.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

// The drive's IDENTIFY DEVICE data as read at the start of the last DownloadMicrocode.
extern unsigned char OrgIDTable[512];

// Sends the image file at `path` to the drive; 1 for success, 0 for failure.
int DownloadMicrocode(int fd, char* path);
// Patches the IDENTIFY template at byte 76 of `chunk`, the image's first 64 KiB.
void UpdateIdentifyTable(unsigned char* chunk);
// The sum of `length` bytes modulo 256; 0 for a length of 0 or less.
int CalSectionCheckSum(unsigned char* data, int length);
