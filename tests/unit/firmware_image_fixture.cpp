/*
 * Builds and inspects the firmware images the tests feed to the library. An image is a 512-byte
 * header followed by the burner, normal and ICode sections. The header holds big-endian sizes at
 * bytes 7, 14 and 125, and 16-bit checksums at bytes 11, 18 and 129. build_image writes the
 * header, fills each section with seeded bytes, stamps the normal-code header ('I', 'D', then
 * little-endian common, bank and ddr sector counts) and then computes the checksums. layout_of
 * turns the stored sizes back into offsets, and the section extractors use it to return what a
 * drive should have received. WorkDir runs the test inside a temporary directory and restores the
 * old one afterwards.
 */
#include "firmware_image_fixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fwtest {

namespace {

uint32_t be32_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

uint32_t sum16(const std::vector<uint8_t>& b, size_t from, size_t len) {
    uint32_t s = 0;
    // Sum of the bytes modulo 65536. Example: bytes 0xFF and 0x02 give 0x0101.
    for (size_t i = 0; i < len; ++i) s = (s + b[from + i]) & 0xFFFF;
    return s;
}

// Deterministic bytes that differ between sections and seeds.
void fill(std::vector<uint8_t>& b, size_t from, size_t len, uint32_t seed) {
    // Each byte is bits 16 to 23 of a 32-bit congruential step started from the seed, so equal
    // seeds give equal bytes.
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < len; ++i) {
        x = x * 1103515245u + 12345u;
        b[from + i] = static_cast<uint8_t>(x >> 16);
    }
}

void put_le16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void put_be16(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    image[at] = static_cast<uint8_t>(value >> 8);
    image[at + 1] = static_cast<uint8_t>(value);
}

void put_be32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

ImageLayout layout_of(const std::vector<uint8_t>& image) {
    ImageLayout l;
    // Sizes are read from the header, so an image edited after building is measured by what its
    // header says.
    l.p = be32_at(image, 7);
    l.f = be32_at(image, 14);
    l.t = be32_at(image, 125);
    l.burner = 512;
    // Sections are contiguous. Example: p = 700 and f = 5120 put the normal section at 1212 and
    // the ICode at 6332.
    l.normal = l.burner + l.p;
    l.icode = l.normal + l.f;
    l.end = l.icode + l.t;
    return l;
}

// Must run after any edit to a section or size, so that a header check sees only the intended
// change.
void refresh_checksums(std::vector<uint8_t>& image) {
    ImageLayout l = layout_of(image);
    put_be16(image, 11, sum16(image, l.burner, l.p));
    put_be16(image, 18, sum16(image, l.normal, l.f));
    put_be16(image, 129, sum16(image, l.icode, l.t));
}

std::vector<uint8_t> build_image(const ImageShape& s) {
    // f is in bytes: 4 header sectors plus the counts. Example: 3 + 2 + 1 gives (4 + 6) * 512 =
    // 5120.
    uint32_t f = (4 + s.common + s.bank + s.ddr + (s.normalTrailer ? 1 : 0)) * 512;
    // The trailer sector lies past the ICode and is counted in no header size.
    size_t length = 512 + s.burner + f + s.icode + (s.trailer ? 512 : 0);
    std::vector<uint8_t> image(length, 0);
    image[0] = 'P';
    image[1] = 'S';
    put_be16(image, 2, 3109);
    put_be32(image, 7, s.burner);
    put_be32(image, 14, f);
    put_be32(image, 125, s.icode);
    put_be32(image, 131, s.icodeAddress);
    image[510] = 0x55;
    image[511] = 0xAA;
    size_t normal = 512 + s.burner;
    fill(image, 512, s.burner, s.seed * 3 + 1);
    fill(image, normal, f, s.seed * 3 + 2);
    fill(image, normal + f, s.icode, s.seed * 3 + 3);
    // Written after fill, so they replace the seeded bytes at the start of the normal section.
    image[normal] = 'I';
    image[normal + 1] = 'D';
    put_le16(image, normal + 2, s.common);
    put_le16(image, normal + 4, s.bank);
    put_le16(image, normal + 6, s.ddr);
    // Last, so the sums cover the stamped normal-code header.
    refresh_checksums(image);
    return image;
}

std::vector<uint8_t> normal_header(const std::vector<uint8_t>& image) {
    ImageLayout l = layout_of(image);
    // 2048 bytes are the 4 header sectors that build_image counts into f.
    return std::vector<uint8_t>(image.begin() + l.normal, image.begin() + l.normal + 2048);
}

namespace {
uint32_t le16_at(const std::vector<uint8_t>& b, size_t at) { return b[at] | static_cast<uint32_t>(b[at + 1]) << 8; }
}  // namespace

std::vector<uint8_t> common_section(const std::vector<uint8_t>& image) {
    ImageLayout l = layout_of(image);
    size_t c = le16_at(image, l.normal + 2);
    auto from = image.begin() + l.normal + 2048;
    // The common section starts right after the 4-sector header and spans the sector count stored
    // at offset 2 of that header.
    return std::vector<uint8_t>(from, from + c * 512);
}

std::vector<uint8_t> bank_section(const std::vector<uint8_t>& image) {
    ImageLayout l = layout_of(image);
    size_t c = le16_at(image, l.normal + 2);
    size_t bd = le16_at(image, l.normal + 4) + le16_at(image, l.normal + 6);
    // Bank and ddr sectors follow the common ones as one block; a trailer sector after them is
    // left out.
    auto from = image.begin() + l.normal + (4 + c) * 512;
    return std::vector<uint8_t>(from, from + bd * 512);
}

WorkDir::WorkDir() {
    char here[4096];
    if (!getcwd(here, sizeof here)) throw std::runtime_error("getcwd");
    previous_ = here;
    // The old directory is saved first so that the destructor can return to it.
    if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir");
}

WorkDir::~WorkDir() {
    // Aborts instead of throwing, because a throw from a destructor would end the program through
    // std::terminate anyway.
    if (chdir(previous_.c_str()) != 0) std::abort();
}

void WorkDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // Truncates any earlier file of that name; a failed flush throws.
    std::ofstream out(dir_.path() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("write " + name);
}

}  // namespace fwtest
