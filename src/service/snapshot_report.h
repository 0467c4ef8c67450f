// The snapshot feature's records read back from a drive (receive commands only): state, error
// code and message, time of the last backup.
#pragma once

#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

struct SnapshotReport {
    // False for another maker's drive: no snapshot command is sent to it, nothing is read.
    bool applicable = true;
    bool read = false;    // both records read and the status record carries its tag
    std::string failure;  // why not, when !read
    int state = 0;
    int error = 0;
    std::string message;  // the error byte's message, empty for none
    bool never_backed_up = true;
    std::string last_backup;      // "YYYY-MM-DD hh:mm:ss", local time of the drive's record
    time_t last_backup_unix = 0;  // 0 when never
};

SnapshotReport read_snapshot(int fd);
// What a drive that is not Tarvik's reports: not applicable, nothing read and nothing failed.
SnapshotReport snapshot_not_applicable();
// Read, or not applicable: nothing is missing from the report.
bool snapshot_complete(const SnapshotReport& report);
const char* snapshot_state_name(int state);
nlohmann::json snapshot_json(const SnapshotReport& report);
std::string snapshot_text(const SnapshotReport& report);
