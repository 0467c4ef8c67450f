/*
 * Builds the exposition text for a set of drive samples. It writes an info series for each opened
 * drive carrying its identity labels, then walks a fixed table of metrics, then adds the run's own
 * success and duration. Each table entry is a name, a type, help text and a function that both
 * fills in the value and says whether this drive has one; only drives that have one get a sample
 * line. Label values pass through escape and numbers through number. Nothing is read but the
 * samples passed in, and no state is kept between calls.
 */
#include "service/prometheus.h"

#include <cerrno>
#include <cstdio>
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
    // Each byte of the UTF-8-checked value is copied, and the three characters the label syntax
    // gives meaning to are escaped; for example a model read as `a"b` becomes `a\"b`, and a line
    // feed becomes the two characters backslash and n.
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

std::string device_label(const DeviceSample& s) { return "{device=\"" + escape(s.device) + "\"}"; }

// Only this label set carries interface, model, serial and firmware, so a change in any of them
// touches only the info series.
std::string info_labels(const DeviceSample& s) {
    return "{device=\"" + escape(s.device) + "\",interface=\"" + escape(s.interface) + "\",model=\"" + escape(s.model) +
           "\",serial=\"" + escape(s.serial) + "\",firmware=\"" + escape(s.firmware) + "\"}";
}

std::string number(double v) {
    char b[64];
    // %.15g prints whole numbers of up to 15 digits in full with no decimal point (3600 gives
    // "3600", a Unix time gives its ten digits) and fractions as they are (0.5 gives "0.5"); from
    // 1e15 on it switches to exponent form.
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

// A metric's value for one device; false where the device has none (the sample is left out).
using Value = bool (*)(const DeviceSample&, double*);

struct Metric {
    const char* name;
    const char* type;
    const char* help;
    Value value;
};

// Every reader of the snapshot or health report goes through these checks, so nothing from a drive
// that was not opened is ever emitted.
bool snapshot_read(const DeviceSample& s) { return s.opened && s.snapshot.read; }
bool health_read(const DeviceSample& s) { return s.opened && s.health.read; }
bool nvme_read(const DeviceSample& s) { return health_read(s) && s.health.nvme; }
// The last self-test that ran to a verdict (passed or failed): one aborted since says nothing of
// the drive. Null where there is none.
const SelfTestEntry* last_verdict(const DeviceSample& s) {
    if (!health_read(s) || !s.health.self_tests.read) return nullptr;
    // The first entry in the list's own order with a Passed or Failed outcome is returned; entries
    // with any other outcome before it are skipped.
    for (const SelfTestEntry& e : s.health.self_tests.entries)
        if (e.outcome == SelfTestOutcome::Passed || e.outcome == SelfTestOutcome::Failed) return &e;
    return nullptr;
}

// Each value function uses the comma operator: it stores the value, then returns the availability
// flag, and that flag alone decides whether the sample is written. For example,
// snapshot_read_success stores 0 or 1 but is left out for a drive where the snapshot does not
// apply.
const Metric kMetrics[] = {
    // Another maker's drive has no snapshot series at all: there is nothing to read on it.
    {"morrowkeep_snapshot_read_success", "gauge", "1 when the snapshot records were read, else 0.",
     [](const DeviceSample& s, double* v) { return *v = snapshot_read(s), s.snapshot.applicable; }},
    {"morrowkeep_snapshot_state", "gauge", "Snapshot state byte: 0 ready, 1 backup, 2 recovery, 3 preparing.",
     [](const DeviceSample& s, double* v) { return *v = s.snapshot.state, snapshot_read(s); }},
    {"morrowkeep_snapshot_error_code", "gauge", "Snapshot error byte, 0 for none.",
     [](const DeviceSample& s, double* v) { return *v = s.snapshot.error, snapshot_read(s); }},
    {"morrowkeep_snapshot_last_backup_timestamp_seconds", "gauge", "Unix time of the last backup, 0 when never.",
     [](const DeviceSample& s, double* v) {
         // A Unix time of ten digits stays exact in a double and prints in full through number().
         return *v = static_cast<double>(s.snapshot.last_backup_unix), snapshot_read(s);
     }},
    {"morrowkeep_health_read_success", "gauge", "1 when the drive's health was read, else 0.",
     [](const DeviceSample& s, double* v) { return *v = health_read(s), true; }},
    {"morrowkeep_health_passed", "gauge",
     "1 when the drive reports itself healthy, 0 when failing (SMART verdict, attribute, critical warning).",
     [](const DeviceSample& s, double* v) { return *v = !s.health.failing(), health_read(s); }},
    {"morrowkeep_temperature_celsius", "gauge", "Drive temperature in degrees Celsius.",
     [](const DeviceSample& s, double* v) {
         // c starts at 0 so the stored value is defined even when the drive gives no temperature;
         // the sample is then left out by the flag.
         int c = 0;
         bool has = health_read(s) && s.health.temperature_celsius(&c);
         return *v = c, has;
     }},
    {"morrowkeep_power_on_seconds_total", "counter", "Time the drive has been powered on, in seconds.",
     [](const DeviceSample& s, double* v) {
         uint64_t hours = 0;
         bool has = health_read(s) && s.health.power_on_hours(&hours);
         // Hours become seconds to match the metric's unit: 1000 hours give 3600000.
         return *v = static_cast<double>(hours) * 3600, has;
     }},
    {"morrowkeep_percentage_used_ratio", "gauge", "NVMe: share of the rated endurance used (may pass 1).",
     [](const DeviceSample& s, double* v) { return *v = s.health.log.percentage_used / 100.0, nvme_read(s); }},
    {"morrowkeep_available_spare_ratio", "gauge", "NVMe: share of the spare capacity left.",
     [](const DeviceSample& s, double* v) { return *v = s.health.log.available_spare / 100.0, nvme_read(s); }},
    {"morrowkeep_available_spare_threshold_ratio", "gauge", "NVMe: the available spare's threshold.",
     [](const DeviceSample& s, double* v) { return *v = s.health.log.spare_threshold / 100.0, nvme_read(s); }},
    {"morrowkeep_media_errors_total", "counter", "NVMe: unrecovered data integrity errors.",
     [](const DeviceSample& s, double* v) { return *v = s.health.log.media_errors.approximate(), nvme_read(s); }},
    {"morrowkeep_unsafe_shutdowns_total", "counter", "NVMe: power losses without a shutdown notice.",
     [](const DeviceSample& s, double* v) { return *v = s.health.log.unsafe_shutdowns.approximate(), nvme_read(s); }},
    {"morrowkeep_critical_warning", "gauge", "NVMe: the critical warning bits, 0 for none.",
     [](const DeviceSample& s, double* v) { return *v = s.health.log.critical_warning, nvme_read(s); }},
    {"morrowkeep_self_test_passed", "gauge", "1 when the drive's last completed self-test passed, 0 when it failed.",
     [](const DeviceSample& s, double* v) {
         // Passed gives 1 and Failed gives 0; with no verdict at all the sample is left out rather
         // than reported as 0.
         const SelfTestEntry* e = last_verdict(s);
         return *v = e && e->outcome == SelfTestOutcome::Passed, e != nullptr;
     }},
    {"morrowkeep_self_test_age_hours", "gauge", "Power-on hours since the drive's last completed self-test.",
     [](const DeviceSample& s, double* v) {
         const SelfTestEntry* e = last_verdict(s);
         uint64_t now = 0;
         bool has = e && s.health.power_on_hours(&now);
         // A SATA log keeps the hours' low 16 bits only.
         uint64_t age = now - (e ? e->power_on_hours : 0);
         // The subtraction wraps like the 16-bit counter, so the difference is right as long as
         // fewer than 65536 hours have passed. For example, now 65540 and a logged 2 (65538 cut to
         // 16 bits) give 65538 & 0xFFFF = 2.
         if (has && !s.health.nvme) age &= 0xFFFF;
         // For NVMe the full hours are kept, so an entry later than now would wrap to a huge age;
         // no sample is written then.
         has = has && (!s.health.nvme || now >= e->power_on_hours);
         return *v = static_cast<double>(age), has;
     }},
};

// HELP and then TYPE, each ending in a line feed, come directly before the metric's samples.
void header(std::string* out, const char* name, const char* type, const char* help) {
    *out += std::string("# HELP ") + name + " " + help + "\n";
    *out += std::string("# TYPE ") + name + " " + type + "\n";
}

}  // namespace

std::string prometheus_text(const std::vector<DeviceSample>& samples, bool scrape_success, double duration_seconds) {
    std::string out;
    header(&out, "morrowkeep_device_info", "gauge", "The drive's identity; 1 for each drive identified.");
    // Drives that could not be opened have no identity and get no info line; their other series
    // are left out by the value functions as well.
    for (const DeviceSample& s : samples)
        if (s.opened) out += "morrowkeep_device_info" + info_labels(s) + " 1\n";
    for (const Metric& m : kMetrics) {
        // Samples are gathered first, so a metric that no drive has a value for gets no HELP or
        // TYPE line at all.
        std::string lines;
        for (const DeviceSample& s : samples) {
            double v = 0;
            if (m.value(s, &v)) lines += m.name + device_label(s) + " " + number(v) + "\n";
        }
        if (lines.empty()) continue;
        header(&out, m.name, m.type, m.help);
        out += lines;
    }
    // These two series are always written, even for an empty sample list.
    header(&out, "morrowkeep_scrape_success", "gauge", "1 when every drive was identified and read, else 0.");
    out += std::string("morrowkeep_scrape_success ") + (scrape_success ? "1" : "0") + "\n";
    header(&out, "morrowkeep_scrape_duration_seconds", "gauge", "How long the run took to read the drives.");
    out += "morrowkeep_scrape_duration_seconds " + number(duration_seconds) + "\n";
    return out;
}
