// Image files read by the firmware flows: FW.BIN of the working directory and the microcode
// images, their sectors and pieces, and the buffer that holds a whole FW.BIN.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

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

// An image file opened for reading. Only a regular file is taken: a directory, a FIFO or a
// device has no length to send, and opening never blocks.
class ImageFile {
public:
    enum Status { kOpened, kMissing, kNotRegular };

    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    Status open(const char* path);
    long length() const { return length_; }
    // Whole sectors, the last one rounded up.
    long sectors() const { return length_ / kSector + (length_ % kSector != 0); }
    // `count` sectors from sector `offset`; what lies beyond the end of the file reads as zeros.
    std::vector<unsigned char> read_sectors(long offset, long count) const;
    // Reads the whole file into `into` (length() bytes); false on a short read.
    bool read_all(unsigned char* into) const;

private:
    int fd_ = -1;
    long length_ = 0;
};

// The path of FW.BIN in the working directory, into `path` (1024 bytes); false, after printing
// why, when the working directory can't be read or its path leaves no room for the name.
bool firmware_image_path(char* path);

// Opens FW.BIN of the working directory into `file`; false after printing the flows' lines for
// a missing or unreadable file.
bool open_firmware_image(ImageFile* file);

// Reads FW.BIN from the working directory and checks it with BINHeaderCheck in `mode`.
// `buffer_size` 0 sizes the buffer to the file; otherwise the buffer has that many bytes and a
// larger file is refused. Returns a zero-filled heap buffer holding the file (free it with
// std::free) and its length in `*length`, or nullptr after printing why.
unsigned char* LoadFirmwareImage(int mode, long buffer_size, long* length);
