#include "firmware/microcode_download.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "device/ata_string.h"
#include "device/identify.h"
#include "firmware/image_file.h"
#include "inifile/inifile.h"
#include "vendor/catalogue.h"

unsigned char OrgIDTable[512];
char SettingPath[1024];

namespace {

// Offsets travel in 16 bits.
const long kMaxSectors = kLastOffset + 1;
const int kTemplate = 76;

// Reads `sectors` sectors at sector `offset` into a zero-filled buffer; a short read leaves zeros.
std::vector<unsigned char> read_sectors(FILE* f, long offset, int sectors) {
    std::vector<unsigned char> piece(static_cast<size_t>(sectors) * kSector, 0);
    if (sectors > 0 && std::fseek(f, offset * kSector, SEEK_SET) == 0) {
        size_t got = std::fread(piece.data(), 1, piece.size(), f);
        (void)got;
    }
    return piece;
}

// Reads a settings text and puts it into ATA order; false when it has fewer than two characters.
bool setting_in_ata_order(const char* key, char* area, int size, int swapped) {
    std::memset(area, 0, static_cast<size_t>(size));
    read_profile_string("IDTable", key, area, size, "0", SettingPath);
    AdjustATAStringToString(area, static_cast<unsigned long>(swapped));
    return area[0] != 0;
}

int close_and_return(FILE* f, int result) {
    std::fclose(f);
    return result;
}

}  // namespace

int CalSectionCheckSum(unsigned char* data, int length) {
    unsigned int sum = 0;
    for (int i = 0; i < length; ++i) sum += data[i];
    return static_cast<int>(sum & 0xFF);
}

void UpdateIdentifyTable(unsigned char* chunk) {
    unsigned char* id = chunk + kTemplate;
    std::memcpy(id + 20, OrgIDTable + 20, 20);
    char fw[9];
    if (setting_in_ata_order("fwVer", fw, sizeof fw, 8))
        std::memcpy(id + 46, fw, 8);
    else
        std::memcpy(id + 46, OrgIDTable + 46, 8);
    char model[40];
    if (setting_in_ata_order("Model", model, sizeof model, 40))
        std::memcpy(id + 54, model, 40);
    else
        std::memcpy(id + 54, OrgIDTable + 54, 40);
    std::memcpy(id + 216, OrgIDTable + 216, 16);
}

int DownloadMicrocode(int fd, char* path) {
    unsigned char identify[512] = {};
    if (!Identify(fd, identify)) {
        std::puts("Identify failed ");
        return 0;
    }
    std::memcpy(OrgIDTable, identify, sizeof OrgIDTable);

    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::puts("Can't find bin file");
        return 0;
    }
    if (std::fseek(f, 0, SEEK_END) != 0) return close_and_return(f, 0);
    long length = std::ftell(f);
    if (length < 0) return close_and_return(f, 0);
    long total = (length + kSector - 1) / kSector;
    std::printf("FwBinSize = %ld bytes\n", length);
    std::printf("TotalSector = %ld\n", total);
    // Refused before anything is sent: an empty image has no last sector to seal, and a larger
    // one than offsets can address would wrap onto its own start.
    if (length == 0) {
        std::puts("Bin file is empty");
        return close_and_return(f, 0);
    }
    if (total > kMaxSectors) {
        std::printf("Bin file too large: at most %ld sectors\n", kMaxSectors);
        return close_and_return(f, 0);
    }

    const long last = total - 1;
    unsigned int sum = 0;
    long offset = 0;
    while (offset + kPieceSectors <= last) {
        std::vector<unsigned char> piece = read_sectors(f, offset, kPieceSectors);
        if (offset == 0) UpdateIdentifyTable(piece.data());
        sum += static_cast<unsigned int>(CalSectionCheckSum(piece.data(), static_cast<int>(piece.size())));
        if (!WriteMicrocode(fd, piece.data(), kPieceSectors, static_cast<int>(offset), static_cast<int>(piece.size())))
            return close_and_return(f, 0);
        offset += kPieceSectors;
    }
    // The remainder is never patched, even at offset 0, and may hold no sector at all.
    int rest = static_cast<int>(last - offset);
    std::vector<unsigned char> piece = read_sectors(f, offset, rest);
    sum += static_cast<unsigned int>(CalSectionCheckSum(piece.data(), static_cast<int>(piece.size())));
    if (!WriteMicrocode(fd, piece.data(), rest, static_cast<int>(offset), static_cast<int>(piece.size())))
        return close_and_return(f, 0);

    std::vector<unsigned char> sector = read_sectors(f, last, 1);
    sum += static_cast<unsigned int>(CalSectionCheckSum(sector.data(), 510));
    sector[511] = static_cast<unsigned char>(-sum);
    if (!WriteMicrocode(fd, sector.data(), 1, static_cast<int>(last), kSector)) return close_and_return(f, 0);
    return close_and_return(f, 1);
}
