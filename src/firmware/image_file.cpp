/*
 * Finds and reads FW.BIN in the working directory. LoadFirmwareImage builds the path, opens the
 * file through ImageFile, refuses sizes above INT_MAX or beyond the caller's buffer, and reads the
 * whole file into a zero-filled heap buffer. It then runs BINHeaderCheck and hands the buffer to
 * the caller only when that check passes. ImageFile takes regular files only, records their length
 * when it opens them, and serves sector reads that read as zeros past the end of the file.
 */
#include "firmware/image_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <morrowkeep/device/ata_string.h>
#include <morrowkeep/device/library_output.h>
#include <morrowkeep/firmware/image.h>
#include "sys/retry_io.h"

namespace {

const char kFileName[] = "/FW.BIN";

// Reads up to `size` bytes at `at`; stops early at the end of the file or on an error.
size_t read_at(int fd, unsigned char* into, size_t size, off_t at) { return pread_upto(fd, into, size, at); }

}  // namespace

ImageFile::~ImageFile() {
    // A failed open leaves fd_ at -1. After a failed fstat or type check, fd_ is still open and is
    // closed here.
    if (fd_ >= 0) close(fd_);
}

ImageFile::Status ImageFile::open(const char* path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; for a regular file it changes nothing.
    fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return kMissing;
    struct stat st;
    // A negative size is refused, so length_ is never negative.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return kNotRegular;
    length_ = static_cast<long>(st.st_size);
    return kOpened;
}

std::vector<unsigned char> ImageFile::read_sectors(long offset, long count) const {
    // The vector starts zeroed, so a short read leaves zeros. Example: with a 1000-byte file,
    // read_sectors(1, 2) fills 488 bytes and leaves 536 zeros.
    std::vector<unsigned char> piece(static_cast<size_t>(count) * kSector, 0);
    read_at(fd_, piece.data(), piece.size(), static_cast<off_t>(offset) * kSector);
    return piece;
}

bool ImageFile::read_all(unsigned char* into) const {
    return read_at(fd_, into, static_cast<size_t>(length_), 0) == static_cast<size_t>(length_);
}

bool firmware_image_path(char* path) {
    const size_t size = 1024;
    bool fits = getcwd(path, size) != nullptr;
    if (fits) {
        trim(path);
        // sizeof kFileName includes the NUL, so the directory may be up to 1016 characters long.
        fits = std::strlen(path) + sizeof kFileName <= size;
    }
    if (!fits) {
        out_printf(OutputLevel::Failure, "Can't build bin file path: working directory too long or unreadable\n");
        return false;
    }
    std::strcat(path, kFileName);
    return true;
}

bool open_firmware_image(ImageFile* file) {
    char path[1024];
    if (!firmware_image_path(path)) return false;
    switch (file->open(path)) {
        case ImageFile::kOpened: return true;
        case ImageFile::kMissing:
            out_printf(OutputLevel::Result, "BinFilePath:%s\n", path);
            out_printf(OutputLevel::Failure, "Can't find bin file\n");
            return false;
        // An unreadable or non-regular file falls through to the shared "Can't read" line.
        case ImageFile::kNotRegular: break;
    }
    out_printf(OutputLevel::Failure, "Can't read bin file\n");
    return false;
}

unsigned char* LoadFirmwareImage(int mode, long buffer_size, long* length) {
    ImageFile file;
    if (!open_firmware_image(&file)) return nullptr;
    // The image's length is a signed 32-bit value.
    const long size = file.length();
    if (size > INT_MAX) {
        out_printf(OutputLevel::Failure, "Can't read bin file\n");
        return nullptr;
    }
    // Example: with buffer_size kBurnerImageBuffer (524288), a 600000-byte file is refused.
    if (buffer_size != 0 && size > buffer_size) {
        out_printf(OutputLevel::Failure, "Bin file too large: %ld bytes, the buffer holds %ld\n", size, buffer_size);
        return nullptr;
    }
    const long capacity = buffer_size != 0 ? buffer_size : size;
    // An empty file still gets a 1-byte allocation, so a null buffer means only that the
    // allocation failed. The header check then rejects the empty file as too short.
    ImageBuffer image(static_cast<unsigned char*>(std::calloc(capacity > 0 ? capacity : 1, 1)));
    if (!image || !file.read_all(image.get())) {
        out_printf(OutputLevel::Failure, "Can't read bin file\n");
        return nullptr;
    }
    // The check is given the file's size, not the buffer's capacity, so zero padding beyond the
    // file is never checked. Every nullptr return frees the buffer through ImageBuffer.
    if (!BINHeaderCheck(image.get(), static_cast<uint64_t>(size), mode)) return nullptr;
    *length = size;
    return image.release();
}
