// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/device/library_output.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Hook and context are copied together under the lock, so a print never pairs one hook with
// another hook's context.
struct Installed {
    OutputHook hook = nullptr;
    void* context = nullptr;
};

// One mutex guards both the output pair and the progress pair; every hook is called only after the
// lock is released, so a hook may print or install hooks without deadlocking.
std::mutex gLock;
Installed gInstalled;
ProgressHook gProgress = nullptr;
void* gProgressContext = nullptr;

Installed installed() {
    std::lock_guard<std::mutex> hold(gLock);
    return gInstalled;
}

// Level and context are ignored; stdio buffers the text, so a progress text without a line end may
// wait for out_flush.
void write_stdout(OutputLevel, const char* text, size_t length, void*) { std::fwrite(text, 1, length, stdout); }

void deliver(OutputLevel level, const char* text, size_t length) {
    Installed now = installed();
    if (now.hook)
        now.hook(level, text, length, now.context);
    else
        write_stdout(level, text, length, nullptr);
}

}  // namespace

void set_output_hook(OutputHook hook, void* context) {
    std::lock_guard<std::mutex> hold(gLock);
    gInstalled.hook = hook;
    // A null hook clears the context too, so output_hook then reports nullptr for both.
    gInstalled.context = hook ? context : nullptr;
}

void set_progress_hook(ProgressHook hook, void* context) {
    std::lock_guard<std::mutex> hold(gLock);
    gProgress = hook;
    gProgressContext = hook ? context : nullptr;
}

void out_progress(int percent) {
    ProgressHook hook;
    void* context;
    {
        std::lock_guard<std::mutex> hold(gLock);
        hook = gProgress;
        context = gProgressContext;
    }
    if (hook) hook(percent, context);
}

OutputHook output_hook(void** context) {
    Installed now = installed();
    if (context) *context = now.context;
    return now.hook;
}

int out_printf(OutputLevel level, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // vsnprintf returns the full length even when it truncates, so an n of 512 or more needs a
    // second pass with the copy `again`, because `args` is spent. E.g. a 600-byte text: `large`
    // holds 601 bytes and 600 are delivered, without the NUL.
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        deliver(level, small, static_cast<size_t>(n));
        return n;
    }
    std::string large(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&large[0], large.size(), format, again);
    va_end(again);
    deliver(level, large.data(), static_cast<size_t>(n));
    return n;
}

int out_puts(OutputLevel level, const char* text) {
    std::string line(text);
    line += '\n';
    deliver(level, line.data(), line.size());
    return static_cast<int>(line.size());
}

void out_text(OutputLevel level, const char* text, size_t length) { deliver(level, text, length); }

// Only the default path buffers in stdout; with a hook installed nothing is flushed here.
void out_flush() {
    if (!installed().hook) std::fflush(stdout);
}
