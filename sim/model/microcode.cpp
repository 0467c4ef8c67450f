/*
 * Records DOWNLOAD MICROCODE commands on SATA drives as a sequence of segments in the drive's
 * "microcode" blob, and reads them back. download checks the subcommand and the transfer, then
 * appends a 12-byte header (subcommand, device, two zero bytes, then offset and sector count as
 * little-endian 32-bit values) followed by the data, and counts the segment in MicrocodeSegments.
 * microcode_segments walks these headers in order, and microcode_image lays their data out by
 * offset.
 */
#include "sim/model/microcode.h"

#include <algorithm>

#include "sim/model/features.h"

namespace sim {

namespace {

const uint8_t kDownloadMicrocode = 0x92;
// Segments are kept one after the other in a blob, each as a header and its data.
const size_t kHeader = 12;

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads the little-endian value that put32 appended.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Only these subcommands are accepted with data; 0x0F is accepted only without data.
bool takes_offsets(uint8_t sub) { return sub == 0x03 || sub == 0x07 || sub == 0x0E; }

const char* microcode_name_of(const Drive&, const AtaCommand& cmd) {
    return cmd.command == kDownloadMicrocode ? "download-microcode" : nullptr;
}

void download(Machine&, Drive& d, AtaCommand& cmd, AtaReply& reply) {
    uint8_t sub = static_cast<uint8_t>(cmd.feature);
    // The block count's high byte travels in LBA low, the offset in LBA mid and high.
    uint32_t sectors = static_cast<uint32_t>(cmd.count & 0xFF) | static_cast<uint32_t>(cmd.lba_low()) << 8;
    uint32_t offset = static_cast<uint32_t>((cmd.lba >> 8) & 0xFFFF);
    // Subcommand 0x0F is accepted only when the sector count is zero.
    bool activate = sub == 0x0F && sectors == 0;
    if (!(takes_offsets(sub) || activate) || !transfers(cmd, true, static_cast<size_t>(sectors) * 512))
        return reply.abort();
    std::vector<uint8_t>& blob = d.blob("microcode");
    blob.push_back(sub);
    blob.push_back(cmd.device);
    blob.push_back(0);
    blob.push_back(0);
    put32(blob, offset);
    put32(blob, sectors);
    if (cmd.len) blob.insert(blob.end(), cmd.data, cmd.data + cmd.len);
    d.set_num(Key::MicrocodeSegments, d.num(Key::MicrocodeSegments) + 1);
}

}  // namespace

std::vector<MicrocodeSegment> microcode_segments(const Drive& d) {
    std::vector<MicrocodeSegment> out;
    const std::vector<uint8_t>* blob = d.find_blob("microcode");
    if (!blob) return out;
    size_t at = 0;
    // Stops at the first header whose data would run past the blob's end, so a truncated tail is
    // ignored.
    while (at + kHeader <= blob->size()) {
        const uint8_t* h = blob->data() + at;
        MicrocodeSegment s;
        s.subcommand = h[0];
        s.device = h[1];
        s.offset = get32(h + 4);
        s.sectors = get32(h + 8);
        size_t len = static_cast<size_t>(s.sectors) * 512;
        at += kHeader;
        if (at + len > blob->size()) break;
        s.data.assign(blob->begin() + static_cast<long>(at), blob->begin() + static_cast<long>(at + len));
        at += len;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<uint8_t> microcode_image(const Drive& d) {
    std::vector<uint8_t> image;
    for (const MicrocodeSegment& s : microcode_segments(d)) {
        // The offset counts 512-byte sectors: an offset of 4 puts the data at byte 2048, and the
        // image grows zero-filled to hold it.
        size_t start = static_cast<size_t>(s.offset) * 512;
        if (image.size() < start + s.data.size()) image.resize(start + s.data.size(), 0);
        std::copy(s.data.begin(), s.data.end(), image.begin() + static_cast<long>(start));
    }
    return image;
}

Feature microcode_feature() {
    return Feature{
        "microcode",
        {{Key::MicrocodeSegments, kSata, "0", valid_uint, false, true}},
        {AtaFeature{microcode_name_of, download}},
        {},
    };
}

}  // namespace sim
