/*
 * Turns the local time into a seconds count with fixed 30-day months, so only nearby readings
 * compare meaningfully.
 */
#include "erase/time_to_second.h"

#include <ctime>

#include <morrowkeep/sys/sys.h>

const double yearSec = 31104000;
const double monthSec = 2592000;
const double daySec = 86400;
const double hourSec = 3600;
const double minSec = 60;

int64_t TimeToSecond() {
    time_t now = sys_time();
    struct tm local = {};
    localtime_r(&now, &local);
    // Local time shifts at daylight-saving changes. Jan 31 and Feb 1 at the same hour fold to
    // equal values (2592000+31*86400 = 2*2592000+86400).
    double seconds = (local.tm_year + 1900) * yearSec + (local.tm_mon + 1) * monthSec + local.tm_mday * daySec +
                     local.tm_hour * hourSec + local.tm_min * minSec + local.tm_sec;
    return static_cast<int64_t>(seconds);
}
