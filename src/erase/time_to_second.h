// The local wall-clock time folded into seconds with 30-day months and 360-day years: good only
// for measuring short intervals.
#pragma once

#include <cstdint>

extern const double yearSec;
extern const double monthSec;
extern const double daySec;
extern const double hourSec;
extern const double minSec;

int64_t TimeToSecond();
