// Test fixtures for the firmware maintenance library: FW.BIN images built to order and a working
// directory holding one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"

namespace fwtest {

struct ImageShape {
    uint32_t burner = 1000;      // P, bytes
    uint32_t common = 3;         // C, sectors
    uint32_t bank = 2;           // B, sectors
    uint32_t ddr = 1;            // D, sectors
    bool normalTrailer = false;  // one more sector after the bank section
    uint32_t icode = 0;          // T, bytes
    uint32_t icodeAddress = 0x00200000;
    bool trailer = true;  // the 512-byte block after the sections
    uint32_t seed = 1;    // content of the sections
};

// Where the pieces of a built image are.
struct ImageLayout {
    size_t burner, normal, icode, end;  // offsets; end is where the trailing block starts
    uint32_t p, f, t;
};

// A valid image: markers, IC type 3109, sizes and checksums that pass every check.
std::vector<uint8_t> build_image(const ImageShape& shape);
ImageLayout layout_of(const std::vector<uint8_t>& image);

void put_be16(std::vector<uint8_t>& image, size_t at, uint32_t value);
void put_be32(std::vector<uint8_t>& image, size_t at, uint32_t value);
// Recomputes the three section checksums after a change to a section.
void refresh_checksums(std::vector<uint8_t>& image);

// The normal code of an image and its pieces as the flash should hold them.
std::vector<uint8_t> normal_header(const std::vector<uint8_t>& image);   // 2048 bytes
std::vector<uint8_t> common_section(const std::vector<uint8_t>& image);  // C sectors
std::vector<uint8_t> bank_section(const std::vector<uint8_t>& image);    // B + D sectors

// Makes a temporary folder the working directory for its lifetime.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return dir_.path(); }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void write_image(const std::vector<uint8_t>& image) const { write("FW.BIN", image); }

private:
    TempDir dir_;
    std::string previous_;
};

}  // namespace fwtest
