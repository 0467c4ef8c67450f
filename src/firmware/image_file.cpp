#include "firmware/image_file.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "device/ata_string.h"
#include "firmware/image.h"

namespace {

const char kFileName[] = "/FW.BIN";

// The file's length, or -1 when it can't be learnt or exceeds what a signed 32-bit length holds.
long fileLength(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    long length = std::ftell(file);
    if (length < 0 || length > INT_MAX || std::fseek(file, 0, SEEK_SET) != 0) return -1;
    return length;
}

}  // namespace

bool FirmwareImagePath(char* path) {
    const size_t size = 1024;
    bool fits = getcwd(path, size) != nullptr;
    if (fits) {
        trim(path);
        fits = std::strlen(path) + sizeof kFileName <= size;
    }
    if (!fits) {
        std::printf("Can't build bin file path: working directory too long or unreadable\n");
        return false;
    }
    std::strcat(path, kFileName);
    return true;
}

unsigned char* LoadFirmwareImage(int mode, long bufferSize, long* length) {
    char path[1024];
    if (!FirmwareImagePath(path)) return nullptr;

    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::printf("BinFilePath:%s\n", path);
        std::printf("Can't find bin file\n");
        return nullptr;
    }
    long size = fileLength(file);
    if (size < 0) {
        std::fclose(file);
        std::printf("Can't read bin file\n");
        return nullptr;
    }
    if (bufferSize != 0 && size > bufferSize) {
        std::fclose(file);
        std::printf("Bin file too large: %ld bytes, the buffer holds %ld\n", size, bufferSize);
        return nullptr;
    }
    long capacity = bufferSize != 0 ? bufferSize : size;
    unsigned char* image = static_cast<unsigned char*>(std::calloc(capacity > 0 ? capacity : 1, 1));
    if (!image) {
        std::fclose(file);
        std::printf("Can't read bin file\n");
        return nullptr;
    }
    size_t got = std::fread(image, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    if (got != static_cast<size_t>(size)) {
        std::free(image);
        std::printf("Can't read bin file\n");
        return nullptr;
    }
    if (!BINHeaderCheck(image, static_cast<uint64_t>(size), mode)) {
        std::free(image);
        return nullptr;
    }
    *length = size;
    return image;
}
