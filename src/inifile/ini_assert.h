// Preconditions of the INI calls. They hold in every build type, NDEBUG or not, and stop the
// process with the condition's text, as assert() words it.
#pragma once

[[noreturn]] void ini_assert_failed(const char* condition, const char* file, int line, const char* function);

#define INI_ASSERT(condition) ((condition) ? (void)0 : ini_assert_failed(#condition, __FILE__, __LINE__, __func__))
