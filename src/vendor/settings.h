// Settings of the maintenance library, inputs that the calling program fills before its calls. Nothing
// secret is built in, and no setting is ever printed.
#pragma once

// The vendor-command unlock signature sent by SETIMMX_Orvane, one byte each for COUNT, LBA low,
// LBA mid, LBA high and DEVICE.
extern unsigned char gAPKey[5];
