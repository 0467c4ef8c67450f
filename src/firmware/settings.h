// Settings of the firmware maintenance library. Nothing in the library assigns the inputs: a
// program that uses it fills them before its calls. Nothing secret is built in, and no setting
// is ever printed. (The unlock signature is `gAPKey`, vendor/settings.h.)
// Threads: process-wide inputs of the firmware flows: fill them before a flow, not while one runs.
#pragma once

// The two words the controller expects in its registers FC006008h and FC00600Ch before a jump
// that is to restart it in boot mode.
extern unsigned int gBootRequestWord1;
extern unsigned int gBootRequestWord2;

// What SetInfoBlk stamps into an info block.
extern char gModelName[40];  // a first byte '0' means: no model given
extern char gNewFW[8];
extern char NEW_serial[20];
extern int gForceMode;  // 1: the option values are written whatever they are
extern int gFCWDD;
extern int gDSRAT;
extern int gDD2HE;
extern int gDSLP;
extern int gFUFP;
extern int gDDBCGR;
extern int gCRCPPA;
extern int gAVE;  // added to the info block's AVE word
// Path of the INI settings file whose section "IDTable" (keys "fwVer", "Model") DownloadMicrocode
// reads; empty: none.
extern char SettingPath[1024];

// 2 selects the pre-format step of Getdevinfo_Orvane.
extern int gWorkMode;

// Not an input: set by ReInitial_ORVANE for the run of a re-initialisation that starts from boot
// code, and cleared when it ends (and at every flow's start): no later flow stamps that drive's
// serial number.
extern int gbootsetting;

// Pins the device scan to one drive: the 20 bytes of its IDENTIFY serial number (words 10..19) in
// reading order, blanks as the drive gives them. All zero: no pin, the scan takes the first node
// in boot or burner code, else the last that answered. With a pin, a node holding another drive
// is skipped, and a drive found with another serial ends the flow (firmware/device_mode.h).
extern char gPinnedSerial[20];
