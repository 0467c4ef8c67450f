/*
 * Sends a firmware image to the drive through WriteMicrocode. DownloadMicrocode first reads the
 * drive's IDENTIFY data into OrgIDTable, then sends the image from offset 0 in three stages: whole
 * pieces, a remainder, and finally the last sector on its own. Before the first whole piece is
 * summed and sent, UpdateIdentifyTable patches its IDENTIFY template from OrgIDTable and from the
 * IDTable settings. Each piece's byte sum goes into one running total, and the last sector's final
 * byte is set so that this total comes to zero modulo 256. A failed open, IDENTIFY or write ends
 * the flow with 0, and anything already sent stays sent.
 */
#include <morrowkeep/firmware/microcode_download.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <morrowkeep/device/ata_string.h>
#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/device/library_output.h>
#include "firmware/image_file.h"
#include <morrowkeep/firmware/library_state.h>
#include <morrowkeep/firmware/settings.h>
#include <morrowkeep/inifile/inifile.h>
#include <morrowkeep/vendor/catalogue.h>

unsigned char OrgIDTable[512];

namespace {

// The last sector goes out at offset T - 1, so T may reach one more than the last offset.
const long kMaxSectors = kLastOffset + 1;
const int kTemplate = 76;

// Reads a settings text and puts it into ATA order; false when it has fewer than two characters.
bool setting_in_ata_order(const char* key, char* area, int size, int swapped) {
    // Zero-filled first, so a value shorter than `size` is followed by zeros rather than by what
    // the buffer held before.
    std::memset(area, 0, static_cast<size_t>(size));
    read_profile_string("IDTable", key, area, size, "0", SettingPath);
    AdjustATAStringToString(area, static_cast<unsigned long>(swapped));
    return area[0] != 0;
}

void print_sizes(long length, long total) {
    out_printf(OutputLevel::Result, "FwBinSize = %ld bytes\n", length);
    out_printf(OutputLevel::Result, "TotalSector = %ld\n", total);
}

}  // namespace

int CalSectionCheckSum(unsigned char* data, int length) {
    unsigned int sum = 0;
    for (int i = 0; i < length; ++i) sum += data[i];
    // Only the low 8 bits are returned: bytes 0xFF and 0x02 sum to 0x101, which gives 1. The
    // caller's running total keeps the full sum.
    return static_cast<int>(sum & 0xFF);
}

// Relies on OrgIDTable already holding this drive's IDENTIFY data. Serial number and world wide
// name always come from the drive. Firmware revision and model come from the settings file, or
// from the drive when setting_in_ata_order returns false.
void UpdateIdentifyTable(unsigned char* chunk) {
    using Id = AtaIdentifyData;
    unsigned char* id = chunk + kTemplate;
    std::memcpy(id + Id::kSerialOffset, OrgIDTable + Id::kSerialOffset, Id::kSerialLength);
    char fw[Id::kFirmwareLength + 1];
    if (setting_in_ata_order("fwVer", fw, sizeof fw, Id::kFirmwareLength))
        std::memcpy(id + Id::kFirmwareOffset, fw, Id::kFirmwareLength);
    else
        std::memcpy(id + Id::kFirmwareOffset, OrgIDTable + Id::kFirmwareOffset, Id::kFirmwareLength);
    char model[Id::kModelLength];
    if (setting_in_ata_order("Model", model, sizeof model, Id::kModelLength))
        std::memcpy(id + Id::kModelOffset, model, Id::kModelLength);
    else
        std::memcpy(id + Id::kModelOffset, OrgIDTable + Id::kModelOffset, Id::kModelLength);
    std::memcpy(id + Id::kWorldWideNameOffset, OrgIDTable + Id::kWorldWideNameOffset, Id::kWorldWideNameLength);
}

int DownloadMicrocode(int fd, char* path) {
    BeginFirmwareFlow();
    ImageFile file;
    switch (file.open(path)) {
        case ImageFile::kOpened: break;
        case ImageFile::kMissing: out_puts(OutputLevel::Failure, "Can't find bin file"); return 0;
        case ImageFile::kNotRegular: out_puts(OutputLevel::Failure, "Can't read bin file"); return 0;
    }
    // The sizes are printed on refusal here, or only after IDENTIFY succeeds.
    const long length = file.length(), total = file.sectors();
    // Refused before anything is sent: an empty image has no last sector to seal, and a larger
    // one than offsets can address would wrap onto its own start.
    if (length == 0 || total > kMaxSectors) {
        print_sizes(length, total);
        if (length == 0)
            out_puts(OutputLevel::Failure, "Bin file is empty");
        else
            out_printf(OutputLevel::Failure, "Bin file too large: at most %ld sectors\n", kMaxSectors);
        return 0;
    }

    unsigned char identify[512] = {};
    if (!Identify(fd, identify)) {
        out_puts(OutputLevel::Failure, "Identify failed ");
        return 0;
    }
    // Kept before any piece is read, because UpdateIdentifyTable copies the serial number, world
    // wide name and fallback fields from OrgIDTable.
    std::memcpy(OrgIDTable, identify, sizeof OrgIDTable);
    print_sizes(length, total);

    const long last = total - 1;
    unsigned int sum = 0;
    long offset = 0;
    // The loop stops short of the last sector, which is always sent alone. With 300 sectors, last
    // is 299: pieces go out at 0 and 128, the remainder of 43 sectors goes at 256, and sector 299
    // goes last, 300 sectors in all.
    while (offset + kPieceSectors <= last) {
        std::vector<unsigned char> piece = file.read_sectors(offset, kPieceSectors);
        // The template is patched before its sum is taken, so the seal covers the patched bytes.
        // It is reached only when the image has at least 129 sectors.
        if (offset == 0) UpdateIdentifyTable(piece.data());
        sum += static_cast<unsigned int>(CalSectionCheckSum(piece.data(), static_cast<int>(piece.size())));
        if (!WriteMicrocode(fd, piece.data(), kPieceSectors, static_cast<int>(offset), static_cast<int>(piece.size())))
            return 0;
        offset += kPieceSectors;
    }
    // The remainder is never patched, even at offset 0, and may hold no sector at all.
    const long rest = last - offset;
    std::vector<unsigned char> piece = file.read_sectors(offset, rest);
    sum += static_cast<unsigned int>(CalSectionCheckSum(piece.data(), static_cast<int>(piece.size())));
    if (!WriteMicrocode(fd, piece.data(), static_cast<int>(rest), static_cast<int>(offset),
                        static_cast<int>(piece.size())))
        return 0;

    std::vector<unsigned char> sector = file.read_sectors(last, 1);
    // Only bytes 0..509 of the last sector join the sum. Byte 511 is overwritten by the seal, and
    // byte 510 is left out.
    sum += static_cast<unsigned int>(CalSectionCheckSum(sector.data(), 510));
    // The seal is the negated running sum. For a sum of 0x1234 it is 0xCC, and 0x34 + 0xCC =
    // 0x100, which is 0 modulo 256.
    sector[511] = static_cast<unsigned char>(-sum);
    return WriteMicrocode(fd, sector.data(), 1, static_cast<int>(last), kSector) ? 1 : 0;
}
