// Captures what the process writes to standard output, in process: standard output goes to a
// temporary file between construction and finish().
#pragma once

#include <string>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Bytes written so far (flushes standard output first).
    long written() const;
    // Restores standard output and returns everything written meanwhile.
    std::string finish();

private:
    int saved_ = -1;
    int file_ = -1;
};

// Runs `body` with standard output captured and returns what it wrote.
template <typename Body>
std::string capture_stdout(Body body) {
    StdoutCapture capture;
    body();
    return capture.finish();
}
