#include "service/snapshot_report.h"

#include <cstdio>
#include <cstring>

#include "service/output.h"
#include "snapshot/channel.h"
#include "snapshot/records.h"

namespace {

// Time record bytes 0..5: seconds, minutes, hours, day, month, year - 2000.
enum : int { kSecond = 0, kMinute = 1, kHour = 2, kDay = 3, kMonth = 4, kYear = 5 };

}  // namespace

SnapshotReport read_snapshot(int fd) {
    SnapshotReport r;
    unsigned char status[kRecordSize] = {};
    unsigned char times[kRecordSize] = {};
    int status_result = 1, time_result = 1;
    // The NVMe channel prints an OK/Failed line per command: not part of a report.
    quietly([&] {
        status_result = GetBackupStatus(fd, status);
        if (status_result == 0) time_result = GetBackupTime(fd, times);
    });
    if (status_result != 0) {
        r.failure = "the drive did not return the snapshot status record";
        return r;
    }
    if (status[kRecordTagAt] != kRecordTag) {
        r.failure = "the snapshot status record has no valid tag";
        return r;
    }
    if (time_result != 0) {
        r.failure = "the drive did not return the snapshot time record";
        return r;
    }
    r.read = true;
    r.state = status[0];
    r.error = status[1];
    const char* message = snapshot_error_message(r.error);
    r.message = message ? message : "";
    r.never_backed_up = times[kYear] == 0;
    if (!r.never_backed_up) {
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 2000u + times[kYear], times[kMonth],
                      times[kDay], times[kHour], times[kMinute], times[kSecond]);
        r.last_backup = text;
        struct tm local;
        std::memset(&local, 0, sizeof local);
        local.tm_year = 100 + times[kYear];
        local.tm_mon = times[kMonth] - 1;
        local.tm_mday = times[kDay];
        local.tm_hour = times[kHour];
        local.tm_min = times[kMinute];
        local.tm_sec = times[kSecond];
        local.tm_isdst = -1;
        time_t t = mktime(&local);
        r.last_backup_unix = t < 0 ? 0 : t;
    }
    return r;
}

const char* snapshot_state_name(int state) {
    switch (state) {
        case 0: return "ready";
        case 1: return "backup";
        case 2: return "recovery";
        case 3: return "preparing";
        default: return "unknown";
    }
}

nlohmann::json snapshot_json(const SnapshotReport& r) {
    nlohmann::json j = {{"read", r.read}};
    if (!r.read) {
        j["failure"] = r.failure;
        return j;
    }
    j["state"] = r.state;
    j["state_name"] = snapshot_state_name(r.state);
    j["error_code"] = r.error;
    j["error_message"] = r.message;
    j["last_backup"] = r.never_backed_up ? nlohmann::json(nullptr) : nlohmann::json(r.last_backup);
    j["last_backup_unix"] = static_cast<long long>(r.last_backup_unix);
    return j;
}

std::string snapshot_text(const SnapshotReport& r) {
    if (!r.read) return "  Snapshot:  not read (" + r.failure + ")\n";
    char state[64];
    std::snprintf(state, sizeof state, "%d (%s)", r.state, snapshot_state_name(r.state));
    std::string error = std::to_string(r.error) + (r.message.empty() ? " (none)" : " (" + r.message + ")");
    return std::string("  Snapshot state: ") + state + "\n  Snapshot error: " + error +
           "\n  Last backup:    " + (r.never_backed_up ? "never" : r.last_backup) + "\n";
}
