/*
 * Reports a failed INI_ASSERT on stderr in assert()'s wording, then aborts the process.
 */
#include "inifile/ini_assert.h"

#include <cstdio>
#include <cstdlib>

void ini_assert_failed(const char* condition, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
    std::abort();
}
