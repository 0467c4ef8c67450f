#include "service/prometheus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/utf8.h"
#include "service/write_all.h"

namespace {

// Label values: valid UTF-8 (a drive's identity may hold any byte), with backslash, double quote
// and line feed escaped.
std::string escape(const std::string& value) {
    std::string out;
    for (char c : valid_utf8(value)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string labels(const DeviceSample& s) {
    return "{device=\"" + escape(s.device) + "\",model=\"" + escape(s.model) + "\",serial=\"" + escape(s.serial) +
           "\",firmware=\"" + escape(s.firmware) + "\"}";
}

struct Metric {
    const char* name;
    const char* help;
    bool only_when_read;
    long long (*value)(const SnapshotReport&);
};

const Metric kMetrics[] = {
    {"morrowkeep_snapshot_read_success", "1 when the snapshot records were read, else 0.", false,
     [](const SnapshotReport& r) -> long long { return r.read ? 1 : 0; }},
    {"morrowkeep_snapshot_state", "Snapshot state byte: 0 ready, 1 backup, 2 recovery, 3 preparing.", true,
     [](const SnapshotReport& r) -> long long { return r.state; }},
    {"morrowkeep_snapshot_error_code", "Snapshot error byte, 0 for none.", true,
     [](const SnapshotReport& r) -> long long { return r.error; }},
    {"morrowkeep_snapshot_last_backup_timestamp_seconds", "Unix time of the last backup, 0 when never.", true,
     [](const SnapshotReport& r) -> long long { return static_cast<long long>(r.last_backup_unix); }},
};

}  // namespace

std::string prometheus_text(const std::vector<DeviceSample>& samples) {
    std::string out;
    for (const Metric& m : kMetrics) {
        out += std::string("# HELP ") + m.name + " " + m.help + "\n";
        out += std::string("# TYPE ") + m.name + " gauge\n";
        for (const DeviceSample& s : samples) {
            if (m.only_when_read && !s.snapshot.read) continue;
            out += m.name + labels(s) + " " + std::to_string(m.value(s.snapshot)) + "\n";
        }
    }
    return out;
}
