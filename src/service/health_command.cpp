// SPDX-License-Identifier: Apache-2.0
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "service/commands.h"
#include "service/config.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "service/health_report.h"
#include "service/scan_command.h"
#include "service/utf8.h"
#include "service/self_test_report.h"

namespace {

// Room for any table a person writes; a bigger file is not a drive table.
const long kMaxDriveTableBytes = 1 << 20;

// FAILING_NOW takes precedence over a past failure, so an attribute that is failing now and has
// also failed before shows only FAILING_NOW; "-" means neither.
std::string health_state(const SmartAttribute& a) {
    if (a.failing_now()) return "FAILING_NOW";
    if (a.failed_in_past()) return "In_the_past";
    return "-";
}

std::string health_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte stack buffer, so output longer than 511 characters is cut short by
// vsnprintf rather than overflowing. The format attribute lets the compiler check the arguments
// against the format string.
std::string health_format(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// A 128-bit counter: exact in text; in JSON a number, saturated at 2^64 - 1 (and named in
// "saturated") where it does not fit.
nlohmann::json health_counter(const Counter128& c, const char* name, nlohmann::json* saturated) {
    // The name is recorded before the value is returned, so the caller's "saturated" array lists
    // names in the order the counters are written.
    if (!c.fits64()) saturated->push_back(name);
    return c.saturated64();
}

// An unread log yields only "read" and "failure". Entries that carry power-on hours get
// command_code, error and hours; all others get error_count, sqid, cid and nsid. An absent LBA or
// namespace is written as null, so those keys are always present.
nlohmann::json error_log_json(const ErrorLog& l) {
    nlohmann::json j = {{"read", l.read}};
    if (!l.read) {
        j["failure"] = l.failure;
        return j;
    }
    if (l.has_error_count) j["error_count"] = l.error_count;
    nlohmann::json entries = nlohmann::json::array();
    for (const ErrorLogEntry& e : l.entries) {
        nlohmann::json x = {{"command", e.command},
                            {"status", e.status},
                            {"status_text", e.status_text},
                            {"lba", e.has_lba ? nlohmann::json(e.lba) : nlohmann::json(nullptr)}};
        if (e.has_power_on_hours) {
            x["command_code"] = e.command_code;
            x["error"] = e.error;
            x["power_on_hours"] = e.power_on_hours;
        } else {
            x["error_count"] = e.error_count;
            x["sqid"] = e.sqid;
            x["cid"] = e.cid;
            x["nsid"] = e.has_nsid ? nlohmann::json(e.nsid) : nlohmann::json(nullptr);
        }
        entries.push_back(x);
    }
    j["entries"] = entries;
    return j;
}

// The logged errors, newest first; nothing where there are none.
std::string error_log_text(const ErrorLog& l) {
    // An unread log adds nothing here, because read_device_health already turned its failure into
    // a warning that health_text prints.
    if (!l.read || l.entries.empty()) return "";
    std::string s = "Error log (newest first";
    // With error_count 12 the heading reads "Error log (newest first, 12 errors since the drive
    // was made):". Without a count it is just "Error log (newest first):".
    s += l.has_error_count ? ", " + std::to_string(l.error_count) + " errors since the drive was made):\n" : "):\n";
    for (const ErrorLogEntry& e : l.entries) {
        std::string lba = e.has_lba ? ", LBA " + std::to_string(e.lba) : "";
        // Each entry takes one of two line shapes. Entries with power-on hours show the error and
        // status bytes in hex and the hour. The others show the running error number and, when
        // known, the namespace.
        if (e.has_power_on_hours)
            s += health_format("  %s: ERROR %02Xh (%s), STATUS %02Xh%s, at %" PRIu64 " h\n", e.command.c_str(), e.error,
                               e.status_text.c_str(), e.status, lba.c_str(), e.power_on_hours);
        else
            s += health_format("  error %" PRIu64 ": %s, %s%s%s\n", e.error_count, e.command.c_str(),
                               e.status_text.c_str(), lba.c_str(),
                               e.has_nsid ? (", namespace " + std::to_string(e.nsid)).c_str() : "");
    }
    return s;
}

std::string sata_text(const DriveHealth& h) {
    std::string s = std::string("SMART verdict: ") + smart_verdict_name(h.verdict) + "\n";
    int celsius = 0;
    uint64_t hours = 0;
    // The temperature and power-on lines are left out when their getters return false, that is,
    // when the drive does not report them.
    if (h.temperature_celsius(&celsius)) s += health_format("Temperature: %d C\n", celsius);
    if (h.power_on_hours(&hours)) s += health_format("Power-on time: %" PRIu64 " hours\n", hours);
    s += "  ID NAME                     FLAGS  VALUE WORST THRESH RAW              STATE\n";
    // The raw value is printed left-aligned in 16 columns, so the STATE column lines up under its
    // heading for raw values of up to 16 digits.
    for (const SmartAttribute& a : h.smart.attributes)
        s += health_format("%4u %-24s 0x%04x %5u %5u %6u %-16" PRIu64 " %s\n", a.id, a.name.c_str(), a.flags, a.value,
                           a.worst, a.threshold, a.raw, health_state(a).c_str());
    return s;
}

std::string nvme_text(const DriveHealth& h) {
    const NvmeHealth& l = h.log;
    std::string warning = "none";
    // A non-zero byte replaces "none" with the names of its set bits, joined by ", ". The hex
    // value is printed either way.
    if (l.critical_warning) {
        warning.clear();
        for (const std::string& n : critical_warning_names(l.critical_warning))
            warning += (warning.empty() ? "" : ", ") + n;
    }
    std::string s = health_format("Critical warning: 0x%02x (%s)\n", l.critical_warning, warning.c_str());
    if (l.has_temperature())
        s += health_format("Temperature: %d C\n", l.temperature_celsius());
    else
        s += "Temperature: not given\n";
    s += health_format("Available spare: %u %% (threshold %u %%)\n", l.available_spare, l.spare_threshold);
    s += health_format("Percentage used: %u %%\n", l.percentage_used);
    for (const auto& [name, units] : {std::pair<const char*, const Counter128*>{"Data units read", &l.data_units_read},
                                      {"Data units written", &l.data_units_written}}) {
        bool exact = true;
        // The unit count is multiplied by kNvmeDataUnitBytes. When the multiply reports that it
        // was not exact, the byte figure is prefixed with "more than".
        Counter128 bytes = units->times(kNvmeDataUnitBytes, &exact);
        s += std::string(name) + ": " + units->decimal() + " (" + (exact ? "" : "more than ") + bytes.decimal() +
             " bytes)\n";
    }
    const std::pair<const char*, const Counter128*> counters[] = {
        {"Host read commands", &l.host_read_commands},
        {"Host write commands", &l.host_write_commands},
        {"Power cycles", &l.power_cycles},
        {"Power-on hours", &l.power_on_hours},
        {"Unsafe shutdowns", &l.unsafe_shutdowns},
        {"Media and data integrity errors", &l.media_errors},
        {"Error log entries", &l.error_log_entries},
    };
    // Text prints every counter in full decimal. Only JSON saturates them at 64 bits.
    for (const auto& [name, value] : counters) s += std::string(name) + ": " + value->decimal() + "\n";
    return s;
}

}  // namespace

bool load_drive_tables(const std::string& path, bool given, DriveTable* table, std::vector<std::string>* warnings,
                       std::string* error) {
    // The built-in table is always loaded first, so the run still has names when the
    // administrator's file is absent.
    table->add(builtin_drive_table(), "built-in drive table", warnings);
    // The table names what the health reports show, and status reads it on a timer: it is held to
    // the configuration's checks, so that a fifo cannot hang the run nor another user rewrite it.
    CheckedFile file;
    if (!read_checked_file("drive table", path, kMaxDriveTableBytes, "a drive table holds at most 1 MiB", &file,
                           error)) {
        // Only a failure to open the file is forgiven, and only when no path was given. A size or
        // permission check failure, or any failure on a given path, returns false with `error`
        // set.
        if (file.open_errno != 0 && !given) return true;
        return false;
    }
    table->add(file.text, path, warnings);
    return true;
}

DriveHealth read_device_health(int fd, bool nvme, const DriveTable& table, const std::string& model) {
    DriveHealth h = nvme ? read_nvme_health(fd) : read_ata_health(fd, table, model);
    // When health itself could not be read, neither log is read. A failure to read a log becomes a
    // warning and leaves h.read true, so the verdict still stands.
    if (!h.read) return h;
    h.self_tests = read_self_test_log(fd, nvme);
    if (!h.self_tests.read) h.warnings.push_back("self-test log not read: " + h.self_tests.failure);
    h.errors = read_error_log(fd, nvme);
    if (!h.errors.read) h.warnings.push_back("error log not read: " + h.errors.failure);
    return h;
}

HealthResult compute_health(const Options& o, const DriveTable& table) {
    HealthResult result;
    // Naming no device means scanning for drives. The JSON renderer then marks the output as
    // "discovered".
    result.discovered = o.devices.empty();
    bool failing = false;
    for (const std::string& path : result.discovered ? discovered_devices() : o.devices) {
        HealthReport r;
        r.device = path;
        Device d;
        r.open_status = open_device(path, Access::Shared, &d, &r.error);
        r.status = r.open_status;
        if (r.open_status != service_exit::kExitOk) {
            // Only the first error status is kept. For example, if drive A cannot be opened and
            // drive B cannot be read, the result carries A's open status; B's failure stays in its
            // own report.
            if (result.status == service_exit::kExitOk) result.status = r.open_status;
            result.devices.push_back(r);
            continue;
        }
        r.identity = identity_json(d);
        r.model = d.model;
        r.serial = d.serial;
        r.health = read_device_health(d.fd, d.nvme, table, d.model);
        // The device is closed as soon as its logs are read, so each descriptor is held only
        // during its own reads.
        close_device(&d);
        if (!r.health.read) {
            r.error = path + ": " + r.health.failure;
            r.status = service_exit::kExitFailed;
            if (result.status == service_exit::kExitOk) result.status = service_exit::kExitFailed;
        } else if (r.health.failing()) {
            r.status = service_exit::kExitFailing;
            failing = true;
        }
        result.devices.push_back(r);
    }
    // A failing verdict is promoted only when no error status was recorded. A failing drive beside
    // one that could not be opened gives the open error overall, while the failing drive's own
    // status stays kExitFailing.
    if (result.status == service_exit::kExitOk && failing) result.status = service_exit::kExitFailing;
    return result;
}

std::string health_text(const HealthReport& r) {
    // The model and serial come from the drive and pass through terminal_safe before printing. The
    // device path is printed as named.
    std::string s = r.device + " (" + terminal_safe(r.model) + ", " + terminal_safe(r.serial) + ")\n";
    const DriveHealth& h = r.health;
    if (!h.read) return s + "Health: not read (" + h.failure + ")\n";
    s += h.nvme ? nvme_text(h) : sata_text(h);
    s += self_test_log_text(h.self_tests);
    s += error_log_text(h.errors);
    for (const std::string& w : h.warnings) s += "Warning: " + w + "\n";
    std::vector<std::string> reasons = h.failing_reasons();
    if (reasons.empty()) {
        // The past-failure note is checked only for non-NVMe drives, whose SMART attributes carry
        // thresholds.
        bool past = !h.nvme && h.smart.any_failed_in_past();
        s += past ? "Health: PASSED (an attribute was at or below its threshold in the past)\n" : "Health: PASSED\n";
    } else {
        s += "Health: FAILING\n";
        for (const std::string& why : reasons) s += "  " + why + "\n";
    }
    return s;
}

nlohmann::json health_summary_json(const DriveHealth& h) {
    nlohmann::json j = {{"read", h.read}};
    if (!h.read) {
        j["failure"] = h.failure;
        return j;
    }
    j["failing"] = h.failing();
    j["failing_reasons"] = h.failing_reasons();
    j["warnings"] = h.warnings;
    return j;
}

nlohmann::json health_json(const DriveHealth& h) {
    nlohmann::json j = health_summary_json(h);
    if (!h.read) return j;
    int celsius = 0;
    uint64_t hours = 0;
    // A value the drive does not report is written as null rather than left out, so consumers
    // always find both keys.
    j["temperature_celsius"] = h.temperature_celsius(&celsius) ? nlohmann::json(celsius) : nlohmann::json(nullptr);
    j["power_on_hours"] = h.power_on_hours(&hours) ? nlohmann::json(hours) : nlohmann::json(nullptr);
    // Where the drive offers self-tests, or where their log could not be read.
    const SelfTestLog& tests = h.self_tests;
    // The log is included when it was read and the drive offers self-tests, or when reading failed
    // with a message. A log that was read from a drive without self-tests is left out.
    if (tests.read ? tests.offer.self_tests : !tests.failure.empty())
        j["self_test_log"] = self_test_log_json(h.self_tests);
    // Where the drive logged an error, or where its log could not be read.
    const ErrorLog& errors = h.errors;
    if (errors.read ? !errors.entries.empty() : !errors.failure.empty()) j["error_log"] = error_log_json(errors);
    if (!h.nvme) {
        j["smart_status"] = {{"verdict", smart_verdict_name(h.verdict)}, {"passed", h.verdict == SmartVerdict::Passed}};
        j["any_failed_in_past"] = h.smart.any_failed_in_past();
        j["revision"] = h.smart.revision;
        nlohmann::json table = nlohmann::json::array();
        for (const SmartAttribute& a : h.smart.attributes)
            table.push_back({{"id", a.id},
                             {"name", a.name},
                             {"flags", a.flags},
                             {"prefailure", a.prefailure()},
                             {"value", a.value},
                             {"worst", a.worst},
                             {"threshold", a.threshold},
                             {"raw", a.raw},
                             {"failing_now", a.failing_now()},
                             {"failed_in_past", a.failed_in_past()}});
        j["attributes"] = table;
        // SATA output ends here; everything below is NVMe only.
        return j;
    }
    const NvmeHealth& l = h.log;
    nlohmann::json saturated = nlohmann::json::array();
    bool read_exact = true, written_exact = true;
    // The byte products are computed once, so health_counter can record them by name in
    // "saturated" if they do not fit in 64 bits.
    Counter128 read_bytes = l.data_units_read.times(kNvmeDataUnitBytes, &read_exact);
    Counter128 written_bytes = l.data_units_written.times(kNvmeDataUnitBytes, &written_exact);
    j["critical_warning"] = {{"value", l.critical_warning}, {"bits", critical_warning_names(l.critical_warning)}};
    j["available_spare_percent"] = l.available_spare;
    j["available_spare_threshold_percent"] = l.spare_threshold;
    j["percentage_used"] = l.percentage_used;
    j["data_units_read"] = health_counter(l.data_units_read, "data_units_read", &saturated);
    j["data_units_written"] = health_counter(l.data_units_written, "data_units_written", &saturated);
    j["data_read_bytes"] = health_counter(read_bytes, "data_read_bytes", &saturated);
    j["data_written_bytes"] = health_counter(written_bytes, "data_written_bytes", &saturated);
    j["host_read_commands"] = health_counter(l.host_read_commands, "host_read_commands", &saturated);
    j["host_write_commands"] = health_counter(l.host_write_commands, "host_write_commands", &saturated);
    j["power_cycles"] = health_counter(l.power_cycles, "power_cycles", &saturated);
    j["unsafe_shutdowns"] = health_counter(l.unsafe_shutdowns, "unsafe_shutdowns", &saturated);
    j["media_errors"] = health_counter(l.media_errors, "media_errors", &saturated);
    j["error_log_entries"] = health_counter(l.error_log_entries, "error_log_entries", &saturated);
    // The "power_on_hours" key was already written from DriveHealth::power_on_hours above, so here
    // only the fact that the value did not fit is recorded.
    if (!l.power_on_hours.fits64()) saturated.push_back("power_on_hours");
    j["saturated"] = saturated;
    return j;
}

void render_health_text(const HealthResult& result, Output& out) {
    for (const std::string& w : result.table_warnings) out.warn(w);
    bool first = true;
    for (const HealthReport& r : result.devices) {
        // A device that could not be opened gets only its error and no text block. It does not
        // touch `first`, so no blank line is left in its place.
        if (r.open_status != service_exit::kExitOk) {
            out.error(r.error);
            continue;
        }
        out.text("%s%s", first ? "" : "\n", health_text(r).c_str());
        first = false;
        // An unread drive still gets its block, ending in "Health: not read", followed by the
        // error.
        if (!r.health.read) out.error(r.error);
    }
}

void render_health_json(const HealthResult& result, Output& out) {
    for (const std::string& w : result.table_warnings) out.warn(w);
    out.doc()["devices"] = nlohmann::json::array();
    for (const HealthReport& r : result.devices) {
        if (r.open_status != service_exit::kExitOk) {
            out.error(r.error);
            // Devices that could not be opened still appear in the array, carrying their error and
            // exit status, so JSON lists every device in the order it was read.
            out.doc()["devices"].push_back({{"device", r.device}, {"error", r.error}, {"exit_status", r.status}});
            continue;
        }
        nlohmann::json j = r.identity;
        j["health"] = health_json(r.health);
        j["exit_status"] = r.status;
        out.doc()["devices"].push_back(j);
        if (!r.health.read) out.error(r.error);
    }
    // The key is written only when true. Named devices leave it absent.
    if (result.discovered) out.doc()["discovered"] = true;
}

int run_health(const Options& o, Output& out) {
    DriveTable table;
    HealthResult result;
    std::string error;
    // When a given table cannot be read, its warnings are printed before the error, and no drive
    // is touched.
    if (!load_drive_tables(o.drive_table, o.drive_table_given, &table, &result.table_warnings, &error)) {
        for (const std::string& w : result.table_warnings) out.warn(w);
        out.error(error);
        return service_exit::kExitConfig;
    }
    // compute_health returns a fresh result, so the table warnings are saved and put back;
    // otherwise the renderers would never print them.
    std::vector<std::string> warnings = result.table_warnings;
    result = compute_health(o, table);
    result.table_warnings = warnings;
    // With nothing found, output is still rendered, so JSON still carries an empty "devices"
    // array.
    if (result.discovered && result.devices.empty()) out.inform("no drives found");
    out.json() ? render_health_json(result, out) : render_health_text(result, out);
    return result.status;
}
