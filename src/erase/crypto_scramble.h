// CRYPTO SCRAMBLE EXT: the drive changes its data key, which makes every sector unreadable.
// Threads: on the caller's thread, one synchronous command at a time per drive.
#pragma once

// Returns 0, or 10 when the drive or the kernel refused the command.
int DoCryptoScrambleExt(int fd);
