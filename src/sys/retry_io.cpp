// SPDX-License-Identifier: Apache-2.0
#include "sys/retry_io.h"

// One call only: a short read is returned as it is, and the caller loops if it needs more.
ssize_t read_retrying(int fd, void* buffer, size_t count) {
    return retry_on_eintr([&] { return ::read(fd, buffer, count); });
}

ssize_t pread_retrying(int fd, void* buffer, size_t count, off_t offset) {
    return retry_on_eintr([&] { return ::pread(fd, buffer, count, offset); });
}

// transfer_all stops on an error or a zero-byte write, so comparing its count with length turns
// any shortfall into false; a zero length is true without a call.
bool write_all(int fd, const void* data, size_t length, ssize_t (*write_call)(int, const void*, size_t)) {
    const char* bytes = static_cast<const char*>(data);
    return transfer_all(length, [&](size_t done, size_t left) { return write_call(fd, bytes + done, left); }) == length;
}

bool write_all(int fd, const std::string& bytes) { return write_all(fd, bytes.data(), bytes.size()); }

// Each step writes at offset plus the bytes done: after 100 bytes at offset 4096, the next write
// starts at 4196.
bool pwrite_all(int fd, const void* data, size_t length, off_t offset) {
    const char* bytes = static_cast<const char*>(data);
    return transfer_all(length, [&](size_t done, size_t left) {
               return ::pwrite(fd, bytes + done, left, offset + static_cast<off_t>(done));
           }) == length;
}

bool read_all(int fd, void* data, size_t length) {
    char* bytes = static_cast<char*>(data);
    return transfer_all(length, [&](size_t done, size_t left) { return ::read(fd, bytes + done, left); }) == length;
}

// Returns the count itself; callers tell end of file or error from a full read by comparing it
// with length.
size_t pread_upto(int fd, void* data, size_t length, off_t offset) {
    char* bytes = static_cast<char*>(data);
    return transfer_all(length, [&](size_t done, size_t left) {
        return ::pread(fd, bytes + done, left, offset + static_cast<off_t>(done));
    });
}
