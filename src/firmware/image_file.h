// Finding and reading FW.BIN, shared by the burner and the flash flows.
#pragma once

// The burner flow's fixed image buffer.
const long kBurnerImageBuffer = 0x80000;

// The path of FW.BIN in the working directory, into `path` (1024 bytes); false, after printing
// why, when the working directory can't be read or its path leaves no room for the name.
bool FirmwareImagePath(char* path);

// Reads FW.BIN from the working directory and checks it with BINHeaderCheck in `mode`.
// `bufferSize` 0 sizes the buffer to the file; otherwise the buffer has that many bytes and a
// larger file is refused. Returns a zero-filled heap buffer holding the file (free it with
// std::free) and its length in `*length`, or nullptr after printing why.
unsigned char* LoadFirmwareImage(int mode, long bufferSize, long* length);
