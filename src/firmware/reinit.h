// Re-initialising a drive: from its normal or boot code through burner programming, erasing all
// blocks, pre-format, flash programming and the final write of the info block.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

// The info block being prepared; keeps the last prepared block after the call.
extern unsigned char gInfopayload[512];

// 1 on success, 0 on failure. The mode flags must describe the drive (Check_Tarvik_device or
// the scan); `fd` is used only when it runs normal code. Later steps reopen the drive through
// gdrvName_new, one descriptor per step, closed after it. Nothing a previous flow left behind is
// read (BeginFirmwareFlow); with a pin (gPinnedSerial) the run stops, sending nothing more, as
// soon as the drive found again is not the pinned one.
int ReInitial_ORVANE(int fd);
