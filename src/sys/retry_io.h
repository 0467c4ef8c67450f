// SPDX-License-Identifier: Apache-2.0
// Reading and writing through interruptions and short transfers: the one place that knows a
// signal can cut a read or write short (EINTR, or fewer bytes than asked).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

// Calls `call` again for as long as it fails with EINTR; returns its first other result.
template <class Call>
auto retry_on_eintr(Call call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

// Moves `length` bytes by calling `step(done, left)`, one read or write of the `left` bytes from
// offset `done` on, until all are moved, a call moves nothing (end of file, or a device that takes
// no more) or fails with anything but EINTR. Returns the bytes moved; on a failure errno says why.
template <class Step>
size_t transfer_all(size_t length, Step step) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = retry_on_eintr([&] { return step(done, length - done); });
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// One read(2), again after EINTR.
ssize_t read_retrying(int fd, void* buffer, size_t count);
// One pread(2), again after EINTR.
ssize_t pread_retrying(int fd, void* buffer, size_t count, off_t offset);

// Every byte written, through short writes and interruptions, with `write_call` (write(2) unless
// the caller writes through the device seam). False on an error or a write that moves nothing.
bool write_all(int fd, const void* data, size_t length, ssize_t (*write_call)(int, const void*, size_t) = ::write);
bool write_all(int fd, const std::string& bytes);
// The same at `offset` with pwrite(2).
bool pwrite_all(int fd, const void* data, size_t length, off_t offset);

// Exactly `length` bytes read; false at an early end of the file or on an error.
bool read_all(int fd, void* data, size_t length);
// Up to `length` bytes from `offset`: fewer at the end of the file or on an error.
size_t pread_upto(int fd, void* data, size_t length, off_t offset);
