#include <morrowkeep/firmware/setting_file_decode.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <morrowkeep/device/library_output.h>
#include "sys/file_replace.h"
#include "sys/retry_io.h"

namespace {

// Opens Setting.BIN when it is a regular file. Opening does not wait on a fifo; the type is
// checked on the descriptor that is then read.
int open_settings(off_t* length) {
    int fd = open("Setting.BIN", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    *length = st.st_size;
    return fd;
}

}  // namespace

int DecodedIni() {
    off_t length = 0;
    int fd = open_settings(&length);
    if (fd < 0) {
        out_puts(OutputLevel::Failure, "Can't find Setting file");
        return 0;
    }
    // The length is a signed 32-bit number; a larger file can't be decoded in one buffer.
    if (length > INT32_MAX) {
        close(fd);
        return 0;
    }
    const size_t n = static_cast<size_t>(length);
    unsigned char* data = static_cast<unsigned char*>(std::calloc(n > 0 ? n : 1, 1));
    const bool read_whole = data != nullptr && read_all(fd, data, n);
    close(fd);
    if (!read_whole) {
        std::free(data);
        return 0;
    }

    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(data[i] - (i & 0xFF));

    // Written beside it and renamed into place: a failure leaves the previous copy as it was,
    // and a symbolic link at Setting.tmp is replaced rather than written through.
    const char* text = reinterpret_cast<const char*>(data);
    bool written = replace_by_rename("Setting.tmp", text, n);
    int failure = errno;
    if (!written && (failure == EACCES || failure == EPERM || failure == EBUSY)) {
        // A folder we may not write, or a Setting.tmp that is a mount point (bind-mounted into a
        // container): like the INI writer, the regular file Setting.tmp itself may still be
        // written (never through a link).
        int out = open("Setting.tmp", O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (out >= 0 && fstat(out, &st) == 0 && S_ISREG(st.st_mode))
            written = rewrite_file(out, "Setting.tmp", st, text, n);
        else if (out >= 0)
            errno = EINVAL;
        if (!written) failure = errno == ELOOP ? EINVAL : errno;
        if (out >= 0) close(out);
    }
    std::free(data);
    if (!written) out_printf(OutputLevel::Failure, "Can't write Setting.tmp: %s\n", std::strerror(failure));
    return written ? 1 : 0;
}
