// Writing a whole buffer to a descriptor, through short writes and interruptions.
#pragma once

#include <string>

// True when every byte was written; false on a write error (errno says which).
bool write_all(int fd, const std::string& bytes);
