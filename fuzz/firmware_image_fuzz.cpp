// BINHeaderCheck and the FW.BIN loading on arbitrary files and lengths. Input: one byte of mode
// (bit 0: the normal-code mode; bit 1: the burner's fixed buffer), then the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <morrowkeep/firmware/image.h>
#include "firmware/image_file.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string& scratch = fuzz_scratch::make("image");
    static bool ready = std::freopen("/dev/null", "w", stdout) != nullptr;
    if (!ready || size < 1) return 0;
    int mode = data[0] & 1;
    long buffer = (data[0] & 2) ? kBurnerImageBuffer : 0;
    // An exact-size copy, so that a read past the image is caught.
    size_t length = size - 1;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (length) std::memcpy(image, data + 1, length);
    BINHeaderCheck(image, length, mode);
    std::free(image);

    // FW.BIN is read from the working directory: the scratch folder, for this call only.
    fuzz_scratch::Inside inside(scratch);
    FILE* f = std::fopen("FW.BIN", "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, length, f);
    std::fclose(f);
    long loaded = -1;
    unsigned char* file = LoadFirmwareImage(mode, buffer, &loaded);
    if (file && static_cast<size_t>(loaded) != length) __builtin_trap();
    std::free(file);
    return 0;
}
