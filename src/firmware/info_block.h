// The controller's 512-byte info block: serial number, model number, firmware revision and
// option bytes, texts in ATA byte order.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

// The block a re-initialisation from boot code starts from.
extern const unsigned char Default_Tarvik_InfoBlock[512];

// Stamps the settings (firmware/settings.h) into `block` in place; prints gNewFW without a line
// end. Sets gSLC to 1 and gFCWDD to 0 in either mode, so a forced FCWDD value reaches only the
// first block stamped after it was set; the other settings stay as the caller set them.
void SetInfoBlk(unsigned char* block);
