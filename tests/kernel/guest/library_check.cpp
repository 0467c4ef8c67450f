// mk-library-check OPERATION DEVICE (kernel tier guest only): one call of the maintenance library
// on a real kernel, through the real device seam and a host seam that cannot restart. Prints the
// library's own lines, then the call's result on a line of its own: "NAME = VALUE", true or false
// for the catalogue's commands. The operation "content" calls nothing: it reads the device back
// through the kernel, so that rows before an overwrite can show that they wrote nothing. The
// operations are in library_ops.h.
#include <cstdio>
#include <fcntl.h>

#include "guest_guard.h"
#include "library_ops.h"
#include <morrowkeep/sys/sys.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mk-library-check OPERATION DEVICE\n");
        return 2;
    }
    if (!inside_kernel_tier_guest()) return 2;
    int fd = sys_open(argv[2], O_RDWR);
    if (fd < 0) {
        std::printf("cannot open %s\n", argv[2]);
        return 1;
    }
    int status = library_ops::run(argv[1], fd);
    std::fflush(stdout);
    sys_close(fd);
    return status;
}
