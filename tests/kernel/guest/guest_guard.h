// The kernel tier's guest programs send commands that can change a disk. They run only inside the
// tier's guest, whose initramfs carries a marker file that no real machine has.
#pragma once

#include <cstdio>
#include <unistd.h>

inline bool inside_kernel_tier_guest() {
    if (access("/mk-kernel-tier", F_OK) == 0) return true;
    std::fprintf(stderr, "refusing to run outside the kernel tier's guest\n");
    return false;
}
