// Settings of the maintenance library, inputs that the calling program fills before its calls. Nothing
// secret is built in, and no setting is ever printed.
// Threads: process-wide inputs: fill them before the calls that read them, not while one runs.
#pragma once

// The vendor-command unlock signature sent by SETIMMX_Orvane, one byte each for COUNT, LBA low,
// LBA mid, LBA high and DEVICE.
extern unsigned char gAPKey[5];
