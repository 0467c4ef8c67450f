// Loading an INI text from a file that is already open, for the write path, which must read
// the very file it has locked.
#pragma once

// Loads the text of the regular file open as `fd` from its start into `buf` (MAX_FILE_SIZE
// bytes), as load_ini_file does.
int load_ini_descriptor(int fd, char* buf, int* file_size);
