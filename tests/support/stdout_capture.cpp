/*
 * Redirects descriptor 1 to an unlinked temporary file from construction until finish(), which
 * restores the saved descriptor and reads the file back. The destructor calls finish() only if it
 * has not run yet.
 */
#include "support/stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

StdoutCapture::StdoutCapture() {
    // Flushed first, so output buffered earlier still goes to the real standard output.
    std::fflush(stdout);
    char name[] = "/tmp/morrowkeep-stdout-XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0) throw std::runtime_error("mkstemp");
    // Unlinked at once, so the file lasts only while file_ is open.
    unlink(name);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0 || dup2(file_, STDOUT_FILENO) < 0) throw std::runtime_error("dup2");
}

StdoutCapture::~StdoutCapture() {
    if (saved_ >= 0) finish();
}

long StdoutCapture::written() const {
    std::fflush(stdout);
    return static_cast<long>(lseek(file_, 0, SEEK_END));
}

std::string StdoutCapture::finish() {
    std::string text;
    if (saved_ < 0) return text;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    // Writes through descriptor 1 moved the shared offset to the end, so it is rewound before
    // reading.
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(file_);
    file_ = -1;
    return text;
}
