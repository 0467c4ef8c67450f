// FullErase against dd on the same loop device, with the same 64 KiB writes and a final flush.
// Runs as root; the device is a loop device over a temporary file that this program attached
// and checked itself. Usage: erase_bench [MiB [rounds]]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "erase/full_erase.h"
#include "loop/loop_device.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// FullErase draws its bar on standard output; the terminal is not what is measured.
double time_full_erase(int fd) {
    std::fflush(stdout);
    int saved = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    uint64_t last = 0;
    auto start = std::chrono::steady_clock::now();
    int result = FullErase(fd, &last);
    double t = seconds_since(start);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    if (result != 0) {
        std::fprintf(stderr, "FullErase failed with %d at sector %llu\n", result,
                     static_cast<unsigned long long>(last));
        std::exit(1);
    }
    return t;
}

double time_dd(const std::string& device, long chunks) {
    std::string of = "of=" + device, count = "count=" + std::to_string(chunks);
    const char* argv[] = {"dd",          "if=/dev/zero",       of.c_str(),    "bs=64K",
                          count.c_str(), "conv=fsync,notrunc", "status=none", nullptr};
    auto start = std::chrono::steady_clock::now();
    int status = run_program(argv, nullptr);
    double t = seconds_since(start);
    if (status != 0) {
        std::fprintf(stderr, "dd failed with status %d\n", status);
        std::exit(1);
    }
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    if (mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: erase_bench [MiB [rounds]]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "erase_bench needs root to attach a loop device\n");
        return 2;
    }
    char dir[] = "/var/tmp/erase-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = std::string(dir) + "/disk.img";
    int status = 0;
    {
        // Every block of the file is allocated before timing, so neither side pays for it.
        int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        std::vector<char> zeros(1 << 20, 0);
        for (long i = 0; f >= 0 && i < mib; ++i)
            if (::write(f, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) status = 1;
        if (f < 0 || ::fsync(f) != 0 || ::close(f) != 0 || status) {
            std::fprintf(stderr, "cannot create %s\n", file.c_str());
            status = 1;
        }
    }
    if (status == 0) {
        LoopDevice loop(file);
        if (!loop.ready()) {
            std::fprintf(stderr, "%s\n", loop.error().c_str());
            status = 1;
        } else {
            const long chunks = mib * 16;
            time_full_erase(loop.fd());  // warm-up
            time_dd(loop.path(), chunks);
            std::vector<double> ours, theirs;
            for (int r = 0; r < rounds; ++r) {
                // Alternate who goes first, so neither always follows the other's flush.
                if (r % 2) {
                    theirs.push_back(time_dd(loop.path(), chunks));
                    ours.push_back(time_full_erase(loop.fd()));
                } else {
                    ours.push_back(time_full_erase(loop.fd()));
                    theirs.push_back(time_dd(loop.path(), chunks));
                }
                std::printf("round %d: FullErase %.3f s, dd %.3f s\n", r + 1, ours.back(), theirs.back());
            }
            double a = median(ours), b = median(theirs);
            std::printf("%ld MiB on %s, %d rounds, medians: FullErase %.3f s, dd %.3f s, ratio FullErase/dd %.3f\n",
                        mib, loop.path().c_str(), rounds, a, b, a / b);
        }
    }
    ::unlink(file.c_str());
    ::rmdir(dir);
    return status;
}
