// Firmware update of a drive with an Orvane controller: FW.BIN sent with the controller's
// DOWNLOAD MICROCODE, with the info block read, stamped and written back around it.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

// Sends FW.BIN from the working directory in pieces of 128 sectors; the text argument is not
// used. 1 for success, 0 for failure.
int DownloadMicrocode_Orvane(int fd, char* path);
// The whole update; `path` goes to DownloadMicrocode_Orvane, the last argument is not used.
int Getdevinfo_Orvane(int fd, char* path, char* unused);
