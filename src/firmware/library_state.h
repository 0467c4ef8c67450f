// SPDX-License-Identifier: Apache-2.0
// The firmware library's process-wide state: what a flow keeps for itself and what the caller
// fills, and the resets that keep one flow from reading what another left behind.
// Threads: process-wide state of the firmware flows: one flow at a time, on one thread.
#pragma once

// Puts every global of the library back to its value at process start: the caller's settings
// (firmware/settings.h) and the pin included, the mode flags, the scan's node, the image layout,
// the scratch and info blocks. For a program (or a test) that starts over.
void ResetFirmwareLibrary();

// Clears what a flow keeps for itself (the boot setting, the image layout, the scratch blocks, the
// info and IDENTIFY copies, the system information), leaving the caller's settings, the pin, the
// mode flags and the scan's node as they are. Every flow calls it first.
void BeginFirmwareFlow();
