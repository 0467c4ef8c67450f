#include "firmware/orvane_update.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "firmware/image_file.h"
#include "firmware/info_block.h"
#include "sys/sys.h"
#include "vendor/catalogue.h"

int gWorkMode;

namespace {

// Offsets travel in 16 bits.
const long kMaxSectors = kLastOffset + 1;

int close_and_return(FILE* f, int result) {
    std::fclose(f);
    return result;
}

}  // namespace

int DownloadMicrocode_Orvane(int fd, char*) {
    char path[1024];
    if (!FirmwareImagePath(path)) return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::printf("BinFilePath:%s\n", path);
        std::puts("Can't find bin file");
        return 0;
    }
    long length = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (length < 0) {
        std::puts("Can't read bin file");
        return close_and_return(f, 0);
    }
    const long total = (length + kSector - 1) / kSector;
    if (total > kMaxSectors) {
        std::printf("Bin file too large: at most %ld sectors\n", kMaxSectors);
        return close_and_return(f, 0);
    }
    for (long offset = 0;; offset += kPieceSectors) {
        bool last = offset + kPieceSectors > total;
        long sectors = last ? total - offset : kPieceSectors;
        std::vector<unsigned char> piece(static_cast<size_t>(sectors) * kSector, 0);
        if (sectors > 0 && std::fseek(f, offset * kSector, SEEK_SET) == 0) {
            size_t got = std::fread(piece.data(), 1, piece.size(), f);  // a short read leaves zeros
            (void)got;
        }
        if (!WriteMicrocode_Orvane(fd, piece.data(), static_cast<int>(sectors), static_cast<int>(offset),
                                   static_cast<int>(piece.size()))) {
            std::printf("DownloadMicrocode(%d) failed in sector: %d \n", last ? 2 : 1, static_cast<int>(offset));
            return close_and_return(f, 0);
        }
        if (last) return close_and_return(f, 1);
    }
}

int Getdevinfo_Orvane(int fd, char* path, char*) {
    unsigned char info[512] = {};
    unsigned char param[512] = {};
    if (!SETIMMX_Orvane(fd, info, 0, sizeof info)) {
        std::puts("SETIMMX Failed R");
        return 0;
    }
    if (!READSYSINFO_Orvane(fd, info, 0, sizeof info)) {
        std::puts("READSYSINFO Failed ");
        return 0;
    }
    if (!SETIMMX_Orvane(fd, info, 0, sizeof info)) {
        std::puts("SETIMMX Failed R");
        return 0;
    }
    if (!READINFO_Orvane(fd, info, 0, sizeof info)) {
        std::puts("READINFO Failed ");
        return 0;
    }
    SetInfoBlk(info);
    if (!SETIMMX_Orvane(fd, param, 0, sizeof param)) {
        std::puts("SETIMMX Failed P");
        return 0;
    }
    if (gWorkMode == 2) {
        std::printf("pre-format....");
        std::memset(param, 0, sizeof param);
        if (!Preformat_Orvane(fd, param, 0, sizeof param)) {
            std::puts("pre-format Failed");
            return 0;
        }
        std::fflush(stdout);
        sys_sleep(2);
        std::puts("ok");
    }
    std::fflush(stdout);
    sys_sleep(5);
    std::printf("Download Microcode....");
    if (!DownloadMicrocode_Orvane(fd, path)) {
        std::puts("Download Microcode Failed ");
        return 0;
    }
    std::fflush(stdout);
    sys_sleep(2);
    std::puts("ok");
    std::fflush(stdout);
    sys_sleep(6);
    for (int i = 0; i < 3; ++i) {
        if (!SETIMMX_Orvane(fd, param, 0, sizeof param)) {
            std::puts("SETIMMX Failed W");
            return 0;
        }
        if (!WRITEINFO_Orvane(fd, info, 0, sizeof info)) {
            std::puts("WRITEINFO Failed");
            return 0;
        }
        sys_sleep(3);
    }
    return 1;
}
