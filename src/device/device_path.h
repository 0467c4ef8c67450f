// The device the process works on, as the front end was given it. Both the front end and the
// maintenance library read these, so they live below both. Inputs: the calling program fills
// them; the library only reads them.
// Threads: process-wide; write them once, before a drive is opened, from the thread that then sends commands.
#pragma once

// The device path from the command line; room for 19 characters.
extern char gdrvName[20];

// 1 when the device is an NVMe device: the snapshot channel then sends the NVMe forms. Set by the
// front end once, before the device is opened.
extern unsigned char bnvme_dev;
