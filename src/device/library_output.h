// SPDX-License-Identifier: Apache-2.0
// Every text the library prints goes through one hook, with a level, so that a program can send
// it where it wants (standard error beside a JSON document, a log, nowhere). The default hook
// writes to standard output exactly as printf would, buffered the same way, so the utility's
// texts and their order stay as they are.
// Threads: set hooks from one thread before a flow; a hook runs on the printing thread, maybe the erase's waiting one.
#pragma once

#include <cstddef>

enum class OutputLevel {
    Progress,  // a step under way, a bar, a waiting message: may be redrawn or dropped
    Result,    // what a step found or did
    Failure,   // why a step failed
};

// Receives `length` bytes of text (not NUL-terminated, possibly without a line end: a progress
// text that a later text completes). Called on the thread that printed, which may be the erase
// library's waiting thread.
using OutputHook = void (*)(OutputLevel level, const char* text, size_t length, void* context);

// Installs `hook` with its `context` for every later print; nullptr restores the default.
// Install it before a flow starts, not while one runs. Never fails.
void set_output_hook(OutputHook hook, void* context);

// The hook installed now (nullptr: the default) and, in `context`, its context. Never fails.
OutputHook output_hook(void** context);

// Installs a hook for as long as the object lives, then puts back the one that was there.
class ScopedOutputHook {
public:
    ScopedOutputHook(OutputHook hook, void* context) : saved_(output_hook(&saved_context_)) {
        set_output_hook(hook, context);
    }
    ~ScopedOutputHook() { set_output_hook(saved_, saved_context_); }
    ScopedOutputHook(const ScopedOutputHook&) = delete;
    ScopedOutputHook& operator=(const ScopedOutputHook&) = delete;

private:
    void* saved_context_ = nullptr;
    OutputHook saved_;
};

// A long step's progress as a value, 0 to 100, beside the text of its bar: a program that shows
// progress its own way takes the value here and drops the bar's Progress texts. Install it before
// the step, not while one runs; nullptr for none. Never fails.
using ProgressHook = void (*)(int percent, void* context);
void set_progress_hook(ProgressHook hook, void* context);
// Hands `percent` to the progress hook, if one is installed.
void out_progress(int percent);

// Formats as printf does and hands the text to the hook. Returns the number of bytes formatted,
// or a negative value when the format failed (nothing is handed on then).
int out_printf(OutputLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A text and a line end, as puts. Returns a non-negative value.
int out_puts(OutputLevel level, const char* text);
// Text as it stands, without a line end.
void out_text(OutputLevel level, const char* text, size_t length);
// Pushes out what the default hook buffered (a progress text without a line end); a program's own
// hook is expected to write through. Never fails.
void out_flush();
