// Writing whole buffers and replacing files: the library's helpers, kept under this name for the
// service's files that include it.
#pragma once

#include "sys/file_replace.h"
#include "sys/retry_io.h"
