/*
 * Reads a drive's snapshot status and time records through one descriptor into a SnapshotReport,
 * then renders that report as a JSON object or as indented text lines. read_snapshot fills the
 * report. snapshot_not_applicable builds the report for a drive that gets no command.
 * snapshot_json and snapshot_text both branch first on applicable, then on read, so state, error
 * and time appear only when both records came back and the status record carries its tag.
 */
#include "service/snapshot_report.h"

#include <cstdio>
#include <cstring>

#include <morrowkeep/device/command_outcome.h>
#include "service/output.h"
#include "snapshot/channel.h"
#include "snapshot/records.h"

SnapshotReport read_snapshot(int fd) {
    SnapshotReport r;
    unsigned char status[kRecordSize] = {};
    unsigned char times[kRecordSize] = {};
    int status_result = 1, time_result = 1;
    // The NVMe channel prints an OK/Failed line per command: not part of a report.
    clear_last_command_outcome();
    quietly([&] {
        // The time record is asked for only after the status command succeeds. Otherwise
        // time_result stays 1, but the status check below returns first.
        status_result = GetBackupStatus(fd, status);
        if (status_result == 0) time_result = GetBackupTime(fd, times);
    });
    // Why a record did not come back, where a command failed.
    auto why = [] {
        const CommandOutcome& failure = last_command_failure();
        return failure.category == CommandCategory::None ? std::string() : " (" + command_failure_text(failure) + ")";
    };
    if (status_result != 0) {
        r.failure = "the drive did not return the snapshot status record" + why();
        return r;
    }
    // The tag is checked before the time result, so a status record without its tag is reported
    // even if the time command also failed.
    if (status[kRecordTagAt] != kRecordTag) {
        r.failure = "the snapshot status record has no valid tag";
        return r;
    }
    if (time_result != 0) {
        r.failure = "the drive did not return the snapshot time record" + why();
        return r;
    }
    r.read = true;
    r.state = status[kStatusRecordStateAt];
    r.error = status[kStatusRecordErrorAt];
    const char* message = snapshot_error_message(r.error);
    // An error byte with no known message gives a null pointer, kept here as an empty string; the
    // text form shows it as "(none)".
    r.message = message ? message : "";
    BackupTime t = decode_time_record(times);
    r.never_backed_up = t.never;
    if (!r.never_backed_up) {
        // "YYYY-MM-DD hh:mm:ss" takes 19 characters and the terminating NUL; snprintf truncates
        // rather than overflows if a field is out of range.
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        r.last_backup = text;
        struct tm local;
        std::memset(&local, 0, sizeof local);
        // struct tm counts years from 1900 and months from 0. tm_isdst -1 lets mktime decide
        // daylight saving for the local time.
        local.tm_year = t.year - 1900;
        local.tm_mon = t.month - 1;
        local.tm_mday = t.day;
        local.tm_hour = t.hour;
        local.tm_min = t.minute;
        local.tm_sec = t.second;
        local.tm_isdst = -1;
        time_t when = mktime(&local);
        // mktime returns -1 when the fields cannot be represented; that becomes 0, the same value
        // a drive that never backed up reports.
        r.last_backup_unix = when < 0 ? 0 : when;
    }
    return r;
}

SnapshotReport snapshot_not_applicable() {
    SnapshotReport r;
    r.applicable = false;
    return r;
}

bool snapshot_complete(const SnapshotReport& r) { return !r.applicable || r.read; }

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
    nlohmann::json j = {{"applicable", r.applicable}, {"read", r.read}};
    if (!r.applicable) return j;
    if (!r.read) {
        j["failure"] = r.failure;
        return j;
    }
    j["state"] = r.state;
    j["state_name"] = snapshot_state_name(r.state);
    j["error_code"] = r.error;
    j["error_message"] = r.message;
    // Null rather than a string when there was no backup, so readers can test for it without
    // parsing.
    j["last_backup"] = r.never_backed_up ? nlohmann::json(nullptr) : nlohmann::json(r.last_backup);
    j["last_backup_unix"] = static_cast<long long>(r.last_backup_unix);
    return j;
}

std::string snapshot_text(const SnapshotReport& r) {
    if (!r.applicable) return "  Snapshot:  not applicable (not a Tarvik drive)\n";
    if (!r.read) return "  Snapshot:  not read (" + r.failure + ")\n";
    char state[64];
    // The state number and its name, for example 2 becomes "2 (recovery)"; any value outside 0 to
    // 3 is named "unknown".
    std::snprintf(state, sizeof state, "%d (%s)", r.state, snapshot_state_name(r.state));
    std::string error = std::to_string(r.error) + (r.message.empty() ? " (none)" : " (" + r.message + ")");
    return std::string("  Snapshot state: ") + state + "\n  Snapshot error: " + error +
           "\n  Last backup:    " + (r.never_backed_up ? "never" : r.last_backup) + "\n";
}
