// FullErase against dd on the same loop device, attached with direct I/O (as losetup
// --direct-io=on), so that, like an SSD, its speed depends on how many requests are in flight:
// dd with direct I/O and 4 MiB writes (the speed to reach), dd with direct I/O and the same 64 KiB
// writes, and dd through the page cache; each with a final flush. The read-back against dd
// reading with direct I/O and 4 MiB reads. Then the progress lines of an hour-long sanitize and
// secure erase on the simulated machine, standard output a file. Runs as root; the device is a
// loop device over a temporary file that this program attached and checked itself.
// Usage: erase_bench [MiB [rounds]]
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

#include "erase/read_back.h"
#include <morrowkeep/erase/full_erase.h>
#include "loop/loop_device.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each timed run starts with nothing of the device in the page cache: the run through the page
// cache leaves it full of clean pages, and a direct write after it pays for dropping them, so
// whoever followed that run was slowed down.
void drop_cached_pages(int fd) {
    if (::ioctl(fd, BLKFLSBUF, 0) != 0) {
        std::perror("BLKFLSBUF");
        std::exit(1);
    }
}

// FullErase draws its bar on standard output; the terminal is not what is measured.
double time_full_erase(int fd) {
    drop_cached_pages(fd);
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

// The read-back of every chunk; the device holds one byte everywhere, FFh or 00h, whoever wrote last.
double time_read_back(int fd) {
    drop_cached_pages(fd);
    ReadBackPlan plan;
    plan.pattern = -1;
    ReadBackOutcome o;
    auto start = std::chrono::steady_clock::now();
    bool clean = ReadBack(fd, plan, &o);
    double t = seconds_since(start);
    if (!clean) {
        std::fprintf(stderr, "ReadBack found %llu differing and %llu unreadable sectors\n",
                     static_cast<unsigned long long>(o.differing), static_cast<unsigned long long>(o.unreadable));
        std::exit(1);
    }
    return t;
}

double time_dd_read(int fd, const std::string& device, long mib) {
    drop_cached_pages(fd);
    std::string in = "if=" + device, count = "count=" + std::to_string(mib / 4);
    const char* argv[] = {"dd",          in.c_str(),     "of=/dev/null", "bs=4M",
                          count.c_str(), "iflag=direct", "status=none",  nullptr};
    auto start = std::chrono::steady_clock::now();
    int status = run_program(argv, nullptr);
    double t = seconds_since(start);
    if (status != 0) {
        std::fprintf(stderr, "dd failed with status %d\n", status);
        std::exit(1);
    }
    return t;
}

// Direct I/O from the loop device to its backing file, as losetup --direct-io=on sets it.
bool set_loop_direct_io(int fd) {
    if (::ioctl(fd, LOOP_SET_DIRECT_IO, 1UL) != 0) return false;
    struct loop_info64 info {};
    return ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && (info.lo_flags & LO_FLAGS_DIRECT_IO);
}

struct Dd {
    const char* name;
    const char* bs;
    long kib;  // KiB a block
    bool direct;
};
const Dd kDds[] = {
    {"dd bs=4M oflag=direct", "bs=4M", 4096, true},
    {"dd bs=64k oflag=direct", "bs=64K", 64, true},
    {"dd bs=64k (page cache)", "bs=64K", 64, false},
};

double time_dd(int fd, const std::string& device, long mib, const Dd& dd) {
    drop_cached_pages(fd);
    std::string of = "of=" + device, count = "count=" + std::to_string(mib * 1024 / dd.kib);
    const char* argv[] = {"dd",          "if=/dev/zero",       of.c_str(),    dd.bs,
                          count.c_str(), "conv=fsync,notrunc", "status=none", dd.direct ? "oflag=direct" : nullptr,
                          nullptr};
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

// Progress lines of an hour-long sanitize and secure erase on the simulated machine, standard
// output a file (a pipe here): at most 100 each.
int progress_figures() {
    char dir[] = "/tmp/erase-bench-sim-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    const std::string env_dir = std::string("MORROWKEEP_SIM_DIR=") + dir;
    ::putenv(const_cast<char*>(env_dir.c_str()));
    ::putenv(const_cast<char*>("MORROWKEEP_SIM_CLOCK=2024-05-03 09:07:06"));
    const std::string password = std::string(dir) + "/password";
    {
        std::FILE* f = std::fopen(password.c_str(), "w");
        if (!f) return 1;
        std::fputs("erase-me\n", f);
        std::fclose(f);
        ::chmod(password.c_str(), 0600);
    }
    struct Run {
        const char* what;
        std::vector<const char*> keys;
        std::vector<const char*> args;
    } runs[] = {
        {"sanitize (block erase) of 3,600 s",
         {"block-erase-feature=1", "sanitize-seconds=3600"},
         {"erase", "block-erase", "/dev/sda", "--yes-i-know-what-i-am-doing"}},
        {"security erase of 3,600 s",
         {"erase-seconds=3600", "erase-estimate=60"},
         {"erase", "secure", "/dev/sda", "--yes-i-know-what-i-am-doing", "--password-file", password.c_str()}},
    };
    int status = 0;
    for (const Run& run : runs) {
        const char* reset[] = {MK_SIMCTL_BINARY, "reset", nullptr};
        std::vector<const char*> set = {MK_SIMCTL_BINARY, "set", "/dev/sda"};
        set.insert(set.end(), run.keys.begin(), run.keys.end());
        set.push_back(nullptr);
        std::vector<const char*> argv = {MK_SERVICE_SIM_BINARY};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        argv.push_back(nullptr);
        std::string out;
        if (run_program(reset, nullptr) != 0 || run_program(set.data(), nullptr) != 0 ||
            run_program(argv.data(), &out) != 0) {
            std::fprintf(stderr, "the simulated %s failed\n", run.what);
            status = 1;
            continue;
        }
        size_t lines = 0;
        for (char c : out) lines += c == '\n';
        std::printf("progress: a simulated %s wrote %zu lines to a file (at most 100)\n", run.what, lines);
    }
    ::unlink(password.c_str());
    const char* rm[] = {"rm", "-rf", "--", dir, nullptr};
    run_program(rm, nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    long mib = argc > 1 ? std::atol(argv[1]) : 512;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib <= 0 || mib % 4 || rounds <= 0) {
        std::fprintf(stderr, "usage: erase_bench [MiB (a multiple of 4) [rounds]]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "erase_bench needs root to attach a loop device\n");
        return 2;
    }
    char dir[] = "/tmp/erase-bench-XXXXXX";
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
        } else if (!set_loop_direct_io(loop.fd())) {
            std::fprintf(stderr, "%s does not take direct I/O to its backing file\n", loop.path().c_str());
            status = 1;
        } else {
            std::printf("%s over a temporary file, with direct I/O to it (as losetup --direct-io=on)\n",
                        loop.path().c_str());
            time_full_erase(loop.fd());  // warm-up
            time_read_back(loop.fd());
            for (const Dd& dd : kDds) time_dd(loop.fd(), loop.path(), mib, dd);
            time_dd_read(loop.fd(), loop.path(), mib);
            std::vector<double> ours, reads, dd_reads;
            std::vector<std::vector<double>> theirs(sizeof kDds / sizeof kDds[0]);
            for (int r = 0; r < rounds; ++r) {
                // Alternate who goes first, so neither always follows the other's flush.
                if (r % 2 == 0) {
                    ours.push_back(time_full_erase(loop.fd()));
                    reads.push_back(time_read_back(loop.fd()));
                }
                for (size_t i = 0; i < theirs.size(); ++i)
                    theirs[i].push_back(time_dd(loop.fd(), loop.path(), mib, kDds[i]));
                dd_reads.push_back(time_dd_read(loop.fd(), loop.path(), mib));
                if (r % 2) {
                    ours.push_back(time_full_erase(loop.fd()));
                    reads.push_back(time_read_back(loop.fd()));
                }
                std::printf("round %d: FullErase %.3f s", r + 1, ours.back());
                for (size_t i = 0; i < theirs.size(); ++i) std::printf(", %s %.3f s", kDds[i].name, theirs[i].back());
                std::printf("; ReadBack %.3f s, dd bs=4M iflag=direct %.3f s\n", reads.back(), dd_reads.back());
            }
            const double a = median(ours);
            std::printf("%ld MiB on %s, %d rounds, medians: FullErase %.3f s (%.1f MiB/s)\n", mib, loop.path().c_str(),
                        rounds, a, mib / a);
            // Speed ratios: above 1 the overwrite is the faster.
            for (size_t i = 0; i < theirs.size(); ++i) {
                const double b = median(theirs[i]);
                std::printf("  %s %.3f s (%.1f MiB/s): overwrite speed / its speed %.3f\n", kDds[i].name, b, mib / b,
                            b / a);
            }
            const double rb = median(reads), ddr = median(dd_reads);
            std::printf("  ReadBack %.3f s (%.1f MiB/s), dd bs=4M iflag=direct %.3f s (%.1f MiB/s)\n", rb, mib / rb,
                        ddr, mib / ddr);
            std::printf(
                "overwrite against dd bs=4M oflag=direct: %.3f (to reach: 0.95); against dd bs=64k oflag=direct: "
                "%.3f\n",
                median(theirs[0]) / a, median(theirs[1]) / a);
            std::printf("read-back against dd bs=4M iflag=direct: %.3f (to reach: 0.95)\n", ddr / rb);
        }
    }
    ::unlink(file.c_str());
    ::rmdir(dir);
    if (status == 0) status = progress_figures();
    return status;
}
