// identify_smart: a program outside the tree that links the installed maintenance library.
// It identifies a SATA drive, prints its model, serial number and firmware revision, reads
// its SMART data and says whether the data's checksum holds. It only reads.
//
//   c++ -std=c++17 identify_smart.cpp $(pkg-config --cflags --libs morrowkeep) -o identify_smart
//   sudo ./identify_smart /dev/sda
#include <fcntl.h>

#include <cstdio>

#include <morrowkeep/device/identify.h>
#include <morrowkeep/device/identify_data.h>
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

// SMART READ DATA ends with a checksum byte that makes the 512 bytes sum to zero. An all-zero
// sector sums to zero as well, so it is told apart: no drive sends that.
const char* checksum_verdict(const unsigned char* data) {
    unsigned char sum = 0, any = 0;
    for (int i = 0; i < 512; ++i) {
        sum = static_cast<unsigned char>(sum + data[i]);
        any = static_cast<unsigned char>(any | data[i]);
    }
    if (!any) return "all zero";
    return sum == 0 ? "ok" : "wrong";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    int fd = sys_open(argv[1], O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    AtaIdentifyData id{};
    if (!Identify(fd, id.bytes)) {
        std::fprintf(stderr, "%s: identification failed\n", argv[1]);
        sys_close(fd);
        return 1;
    }
    std::printf("model: %s\nserial: %s\nfirmware: %s\n", id.model().c_str(), id.serial().c_str(),
                id.firmware().c_str());

    unsigned char smart[512] = {};
    bool read = SMART_READ_DATA(fd, smart);
    sys_close(fd);
    if (!read) {
        std::printf("SMART data: not read\n");
        return 3;
    }
    const char* verdict = checksum_verdict(smart);
    std::printf("SMART data checksum: %s\n", verdict);
    return verdict[0] == 'o' ? 0 : 3;
}
