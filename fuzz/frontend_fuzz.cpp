// The whole front end, in process on the simulated machine, with arbitrary arguments and
// confirmation input. Input: up to four NUL-separated arguments, then the standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/frontend.h"
#include "sim/model/machine.h"

namespace {
FILE* open_scratch() {
    static char path[] = "/tmp/morrowkeep-fuzz-stdin-XXXXXX";
    static int fd = mkstemp(path);
    if (fd >= 0) unlink(path);
    return fd >= 0 ? fdopen(fd, "w+") : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* scratch = open_scratch();
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (!scratch) return 0;
    std::vector<std::string> args = {"morrowkeep"};
    size_t at = 0;
    while (args.size() < 5 && at < size) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        args.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
        if (end >= size) break;
    }
    std::string input = at < size ? std::string(reinterpret_cast<const char*>(data + at), size - at) : "";
    // The confirmation comes from standard input: point it at this input.
    if (ftruncate(fileno(scratch), 0) != 0) return 0;
    std::rewind(scratch);
    std::fwrite(input.data(), 1, input.size(), scratch);
    std::fflush(scratch);
    if (dup2(fileno(scratch), 0) < 0) return 0;
    lseek(0, 0, SEEK_SET);
    std::clearerr(stdin);
    std::fseek(stdin, 0, SEEK_SET);

    sim::machine().reset();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int status = morrowkeep_main(static_cast<int>(args.size()), argv.data());
    if (status < 0 || status > 255) __builtin_trap();
    // Whatever the arguments and answer, a restart only follows a confirmed backup.
    if (sim::machine().host.reboots > 0 && status != 0) __builtin_trap();
    return 0;
}
