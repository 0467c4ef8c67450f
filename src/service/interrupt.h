// Ctrl-C during an operation that must not be cut off (a security erase, a firmware download):
// the process says so and carries on, instead of leaving a drive half-way.
#pragma once

class UninterruptibleSection {
public:
    // `what`: a static text naming the operation, for the message.
    explicit UninterruptibleSection(const char* what);
    ~UninterruptibleSection();
    UninterruptibleSection(const UninterruptibleSection&) = delete;
    UninterruptibleSection& operator=(const UninterruptibleSection&) = delete;
};
