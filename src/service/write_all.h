// Writing a whole buffer to a descriptor, through short writes and interruptions.
#pragma once

#include <string>
#include <sys/types.h>

// True when every byte was written; false on a write error (errno says which).
bool write_all(int fd, const std::string& bytes);

// Replaces `path` with `text` atomically: a temporary file of `mode` in the same folder, flushed,
// renamed. A device node or fifo at `path` is refused, not replaced. False with `error` set when
// that failed; `path` then is as it was.
bool replace_file_atomically(const std::string& path, const std::string& text, mode_t mode, std::string* error);
