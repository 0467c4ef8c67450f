// Image files read by the firmware flows: FW.BIN of the working directory and the microcode
// images, their sectors and pieces, and the buffer that holds a whole FW.BIN.
#pragma once

#include <cstdlib>
#include <memory>

const long kSector = 512;
const long kPieceSectors = 128;  // one command's worth: 64 KiB
const long kPieceBytes = kPieceSectors * kSector;
// DOWNLOAD MICROCODE offsets travel in 16 bits.
const long kLastOffset = 65535;
// The burner flow's fixed image buffer.
const long kBurnerImageBuffer = 0x80000;

struct FreeImage {
    void operator()(unsigned char* p) const { std::free(p); }
};
// A heap image buffer as LoadFirmwareImage returns it.
using ImageBuffer = std::unique_ptr<unsigned char, FreeImage>;

// The path of FW.BIN in the working directory, into `path` (1024 bytes); false, after printing
// why, when the working directory can't be read or its path leaves no room for the name.
bool FirmwareImagePath(char* path);

// Reads FW.BIN from the working directory and checks it with BINHeaderCheck in `mode`.
// `bufferSize` 0 sizes the buffer to the file; otherwise the buffer has that many bytes and a
// larger file is refused. Returns a zero-filled heap buffer holding the file (free it with
// std::free) and its length in `*length`, or nullptr after printing why.
unsigned char* LoadFirmwareImage(int mode, long bufferSize, long* length);
