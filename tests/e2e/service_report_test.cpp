// identify, status (with the node exporter file) and smart on simulated SATA and NVMe drives.
#include <dirent.h>

#include <cstdio>

#include "service_fixture.h"

namespace {

using nlohmann::json;

struct ReportCase {
    const char* command;
    const char* device;
    int status;
};

// Sets distinct identity keys on both simulated drives, then checks that identify and status each
// report them in JSON and in text, for SATA and NVMe alike.
TEST_F(ServiceSim, ReportsOnBothKindsOfDriveAgreeWithTheDrivesKeys) {
    ctl({"set", "/dev/sda", "model=Tarvik SSD TS1T", "serial=SER-SATA-1", "firmware=SFP10A07", "sectors=4096"});
    ctl({"set", "/dev/nvme0", "model=Tarvik NVMe X", "serial=SER-NVME-1", "sectors=8192"});
    // Capacity is the sector count times 512 bytes, so 4096 sectors give 2,097,152 bytes and 8192
    // sectors give 4,194,304.
    struct Expected {
        const char* device;
        const char* interface;
        const char* model;
        const char* serial;
        uint64_t bytes;
    } drives[] = {{"/dev/sda", "SATA", "Tarvik SSD TS1T", "SER-SATA-1", 4096 * 512ull},
                  {"/dev/nvme0", "NVMe", "Tarvik NVMe X", "SER-NVME-1", 8192 * 512ull}};
    for (const char* command : {"identify", "status"}) {
        for (const Expected& e : drives) {
            int status = -1;
            // status starts at -1 so a run that never sets it cannot pass as a success of 0;
            // naming one device means exactly one entry in devices.
            json doc = service_json({command, e.device}, &status);
            EXPECT_EQ(status, 0) << command << " " << e.device;
            // ASSERT rather than EXPECT, because the checks after it index the first entry.
            ASSERT_EQ(doc["devices"].size(), 1u);
            const json& d = doc["devices"][0];
            EXPECT_EQ(d["interface"], e.interface);
            EXPECT_EQ(d["model"], e.model);
            EXPECT_EQ(d["serial"], e.serial);
            EXPECT_EQ(d["capacity_bytes"], e.bytes);
            // Both commands read the snapshot records; with no state key set, the simulated drive
            // reports ready.
            EXPECT_EQ(d["snapshot"]["read"], true);
            EXPECT_EQ(d["snapshot"]["state_name"], "ready");

            // The same command without JSON output must still carry the model in its text.
            ProcessResult text = service({command, e.device});
            EXPECT_EQ(text.status, 0);
            EXPECT_NE(text.out.find(e.model), std::string::npos) << text.out;
            // No last-backup key was set, so the text form shows never; the padding after the
            // colon is part of the expected layout.
            EXPECT_NE(text.out.find("Last backup:    never"), std::string::npos) << text.out;
            // The NVMe channel's own OK lines are not part of a report.
            EXPECT_EQ(text.out.find("OK"), std::string::npos) << text.out;
        }
    }
}

// Each case sets security keys on the SATA drive and compares the security object and the text
// estimate line. The estimates double the raw word: 5 gives 10 min, 60 gives 120, and the extended
// 0x8200 holds 0x200 = 512, which gives 1024. The top value of each format is flagged at_least:
// 255 gives more than 254 × 2 = 508, and 0xFFFF gives more than 32766 × 2 = 65532. 0x8000,
// extended with a zero count, is not given.
TEST_F(ServiceSim, IdentifyShowsTheSecurityStateAndTheDrivesEraseEstimate) {
    // A JSON null, which the report gives for an estimate the drive leaves unset.
    const json none = nullptr;
    // Builds the object the report uses for an estimate: the minutes, plus whether they are only a
    // lower bound.
    auto estimate = [](unsigned minutes, bool at_least) { return json{{"minutes", minutes}, {"at_least", at_least}}; };
    struct Case {
        std::vector<std::string> keys;
        const char* bit;
        bool value;
        json normal, enhanced;  // words 89 and 90 as the report gives them
        const char* text;       // the estimate line of the text report
    } cases[] = {
        {{"frozen=1"}, "frozen", true, none, none, "normal not given, enhanced not given"},
        {{"frozen=0"}, "frozen", false, none, none, "normal not given, enhanced not given"},
        {{"locked=1"}, "locked", true, none, none, "normal not given, enhanced not given"},
        {{"password=31", "erase-estimate=5"},
         "enabled",
         true,
         estimate(10, false),
         none,
         "normal 10 min, enhanced not given"},
        {{"erase-estimate=60", "enhanced-erase-estimate=90"},
         "supported",
         true,
         estimate(120, false),
         estimate(180, false),
         "normal 120 min, enhanced 180 min"},
        // The largest value of each format says "longer than this"; bit 15 selects the extended one.
        {{"erase-estimate=255", "enhanced-erase-estimate=0x8000"},
         "supported",
         true,
         estimate(508, true),
         none,
         "normal more than 508 min, enhanced not given"},
        {{"erase-estimate=0x8200", "enhanced-erase-estimate=0xFFFF"},
         "supported",
         true,
         estimate(1024, false),
         estimate(65532, true),
         "normal 1024 min, enhanced more than 65532 min"},
    };
    for (const Case& c : cases) {
        // Reset first so keys from the previous case, such as frozen or password, do not carry
        // into this one.
        ctl({"reset"});
        std::vector<std::string> set = {"set", "/dev/sda"};
        // The keys are appended after set and the device, so one ctl call applies them all
        // together.
        set.insert(set.end(), c.keys.begin(), c.keys.end());
        ctl(set);
        json doc = service_json({"identify", "/dev/sda"});
        const json& security = doc["devices"][0]["security"];
        // keys[0] in the failure message names the case that failed.
        EXPECT_EQ(security[c.bit], c.value) << c.keys[0];
        EXPECT_EQ(security["erase_estimate"], c.normal) << c.keys[0];
        EXPECT_EQ(security["enhanced_erase_estimate"], c.enhanced) << c.keys[0];
        ProcessResult text = service({"identify", "/dev/sda"});
        // Matching the trailing newline too keeps a shorter text from passing as a prefix of a
        // longer line.
        EXPECT_NE(text.out.find(std::string("Erase time estimate: ") + c.text + "\n"), std::string::npos)
            << c.keys[0] << "\n"
            << text.out;
    }
}

// Sets state, error and last backup on the SATA drive and only state on the NVMe drive, then asks
// for the status of both in one run; the devices come back in the order they were named.
TEST_F(ServiceSim, StatusReadsTheSnapshotRecordsAndNothingElse) {
    ctl({"set", "/dev/sda", "state=1", "error=3", "last-backup=2024-04-30 22:15:09"});
    ctl({"set", "/dev/nvme0", "state=3", "error=0"});
    json doc = service_json({"status", "/dev/sda", "/dev/nvme0"});
    const json& sata = doc["devices"][0]["snapshot"];
    EXPECT_EQ(sata["state"], 1);
    EXPECT_EQ(sata["state_name"], "backup");
    EXPECT_EQ(sata["error_code"], 3);
    // The service maps error 3 to this message; the text is what the report must show.
    EXPECT_EQ(sata["error_message"], "No Backup for Recovery");
    EXPECT_EQ(sata["last_backup"], "2024-04-30 22:15:09");
    EXPECT_EQ(sata["last_backup_unix"], 1714515309);  // TZ=UTC
    const json& nvme = doc["devices"][1]["snapshot"];
    EXPECT_EQ(nvme["state_name"], "preparing");
    // The NVMe drive has no last-backup key, so the field is JSON null rather than an empty
    // string.
    EXPECT_EQ(nvme["last_backup"], nullptr);
    // The simulator's last-action key stays none on both drives, so the status run recorded no
    // action on either.
    EXPECT_EQ(shown("/dev/sda", "last-action"), "none");
    EXPECT_EQ(shown("/dev/nvme0", "last-action"), "none");
}

// Each case makes the snapshot records unreadable in a different way: the feature turned off, the
// receive command failing or refused, or tag=0x00. Status must then exit 1 with an error, while
// identify still exits 0; both mark the snapshot as not read.
TEST_F(ServiceSim, AnUnreadableSnapshotIsAFailureOfStatusButNotOfIdentify) {
    struct Case {
        const char* key;
        const char* device;
    } cases[] = {{"snapshot-feature=0", "/dev/sda"},
                 {"snapshot-feature=0", "/dev/nvme0"},
                 {"fail=snapshot-receive", "/dev/sda"},
                 {"refuse=snapshot-receive", "/dev/nvme0"},
                 {"tag=0x00", "/dev/sda"}};
    for (const Case& c : cases) {
        // Reset so that only this case's key is in force.
        ctl({"reset"});
        ctl({"set", c.device, c.key});
        int status = -1;
        json doc = service_json({"status", c.device}, &status);
        EXPECT_EQ(status, 1) << c.key << " " << c.device;
        EXPECT_EQ(doc["devices"][0]["snapshot"]["read"], false) << c.key;
        // A top-level error explains the failed read; identify gets no such check because it still
        // succeeds.
        EXPECT_TRUE(doc.contains("error"));
        doc = service_json({"identify", c.device}, &status);
        EXPECT_EQ(status, 0) << c.key << " " << c.device;
        EXPECT_EQ(doc["devices"][0]["snapshot"]["read"], false);
    }
}

// Missing device nodes, a refused open, and a failed or refused identify all make the command exit
// 3 in both JSON and text mode, with a message on standard error prefixed by morrowkeep-service:.
TEST_F(ServiceSim, DevicesThatCannotBeOpenedOrIdentified) {
    struct Case {
        const char* command;
        const char* device;
        std::vector<std::string> keys;
    } cases[] = {
        {"identify", "/dev/sdz", {}},
        {"status", "/dev/nvme7", {}},
        {"smart", "/dev/sdq", {}},
        {"identify", "/dev/sda", {"refuse=open"}},
        {"identify", "/dev/sda", {"fail=identify"}},
        {"status", "/dev/nvme0", {"fail=identify"}},
        {"smart", "/dev/sda", {"refuse=identify"}},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        // Cases for nodes that do not exist set no keys, since the simulator has nothing to set on
        // them.
        if (!c.keys.empty()) {
            std::vector<std::string> set = {"set", c.device};
            set.insert(set.end(), c.keys.begin(), c.keys.end());
            ctl(set);
        }
        int status = -1;
        json doc = service_json({c.command, c.device}, &status);
        EXPECT_EQ(status, 3) << c.command << " " << c.device;
        // The text run is a second process, so its status is checked again.
        ProcessResult text = service({c.command, c.device});
        EXPECT_EQ(text.status, 3);
        EXPECT_NE(text.err.find("morrowkeep-service: "), std::string::npos);
    }
}

// A bad device in the middle does not stop the run. Both good drives are still read, the bad one
// gets an error entry in its own slot, and the exit status is 3, as for any device that cannot be
// opened.
TEST_F(ServiceSim, StatusWithOneBadDeviceReportsTheOthersAndFails) {
    int status = -1;
    json doc = service_json({"status", "/dev/sda", "/dev/sdz", "/dev/nvme0"}, &status);
    EXPECT_EQ(status, 3);
    ASSERT_EQ(doc["devices"].size(), 3u);
    EXPECT_EQ(doc["devices"][0]["snapshot"]["read"], true);
    EXPECT_TRUE(doc["devices"][1].contains("error"));
    EXPECT_EQ(doc["devices"][2]["snapshot"]["read"], true);
}

// Lists a folder's entries without . and ..; a folder that cannot be opened yields an empty list.
// The order is whatever readdir returns.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// The run's duration is the one value no test can know: its line is checked apart and left out.
std::string without_duration(const std::string& text, std::string* duration_line) {
    // The leading newline makes the key match only at the start of a line, so the HELP and TYPE
    // lines, which name the metric after a #, are not taken for it.
    const std::string key = "\nmorrowkeep_scrape_duration_seconds ";
    size_t at = text.find(key);
    // With no duration line, the text comes back whole and duration_line is left untouched, so the
    // caller's sscanf check fails.
    if (at == std::string::npos) return text;
    size_t end = text.find('\n', at + 1);
    *duration_line = text.substr(at + 1, end - at - 1);
    return text.substr(0, at + 1) + text.substr(end + 1);
}

// Writes the textfile for both drives over a file with old contents and compares it whole, minus
// the duration. The SATA model contains quotes, which must come out escaped. The NVMe drive has
// its snapshot turned off, so it gets read_success 0 and no state, error or backup series, while
// its health series still appear.
TEST_F(ServiceSim, PrometheusTextfileFollowsTheMetricContract) {
    ctl({"set", "/dev/sda", "state=2", "error=4", "last-backup=2024-04-30 22:15:09", "model=Tarvik \"Q\" SSD"});
    ctl({"set", "/dev/nvme0", "snapshot-feature=0", "critical-warning=1", "available-spare=5", "percentage-used=91",
         "media-errors=2", "unsafe-shutdowns=7", "temperature=48"});
    std::string prom = files_.path() + "/morrowkeep.prom";
    // The exact comparison below shows that none of these old contents survive.
    write_file(prom, "old contents\n");
    ProcessResult r = service({"status", "/dev/sda", "/dev/nvme0", "--prometheus", prom});
    EXPECT_EQ(r.status, 1) << r.err;  // the NVMe drive's records could not be read
    std::string duration;
    EXPECT_EQ(without_duration(read_file(prom), &duration),
              "# HELP morrowkeep_device_info The drive's identity; 1 for each drive identified.\n"
              "# TYPE morrowkeep_device_info gauge\n"
              "morrowkeep_device_info{device=\"/dev/sda\",interface=\"sata\",model=\"Tarvik \\\"Q\\\" SSD\","
              "serial=\"TRV2026A00001234\",firmware=\"SFP10A05\"} 1\n"
              "morrowkeep_device_info{device=\"/dev/nvme0\",interface=\"nvme\",model=\"Tarvik NVMe SSD TN1T\","
              "serial=\"TRVN2026B00005678\",firmware=\"TN1R0105\"} 1\n"
              "# HELP morrowkeep_snapshot_read_success 1 when the snapshot records were read, else 0.\n"
              "# TYPE morrowkeep_snapshot_read_success gauge\n"
              "morrowkeep_snapshot_read_success{device=\"/dev/sda\"} 1\n"
              "morrowkeep_snapshot_read_success{device=\"/dev/nvme0\"} 0\n"
              "# HELP morrowkeep_snapshot_state Snapshot state byte: 0 ready, 1 backup, 2 recovery, 3 preparing.\n"
              "# TYPE morrowkeep_snapshot_state gauge\n"
              "morrowkeep_snapshot_state{device=\"/dev/sda\"} 2\n"
              "# HELP morrowkeep_snapshot_error_code Snapshot error byte, 0 for none.\n"
              "# TYPE morrowkeep_snapshot_error_code gauge\n"
              "morrowkeep_snapshot_error_code{device=\"/dev/sda\"} 4\n"
              "# HELP morrowkeep_snapshot_last_backup_timestamp_seconds Unix time of the last backup, 0 when never.\n"
              "# TYPE morrowkeep_snapshot_last_backup_timestamp_seconds gauge\n"
              "morrowkeep_snapshot_last_backup_timestamp_seconds{device=\"/dev/sda\"} 1714515309\n"
              "# HELP morrowkeep_health_read_success 1 when the drive's health was read, else 0.\n"
              "# TYPE morrowkeep_health_read_success gauge\n"
              "morrowkeep_health_read_success{device=\"/dev/sda\"} 1\n"
              "morrowkeep_health_read_success{device=\"/dev/nvme0\"} 1\n"
              "# HELP morrowkeep_health_passed 1 when the drive reports itself healthy, 0 when failing (SMART "
              "verdict, attribute, critical warning).\n"
              "# TYPE morrowkeep_health_passed gauge\n"
              "morrowkeep_health_passed{device=\"/dev/sda\"} 1\n"
              "morrowkeep_health_passed{device=\"/dev/nvme0\"} 0\n"
              "# HELP morrowkeep_temperature_celsius Drive temperature in degrees Celsius.\n"
              "# TYPE morrowkeep_temperature_celsius gauge\n"
              "morrowkeep_temperature_celsius{device=\"/dev/sda\"} 35\n"
              "morrowkeep_temperature_celsius{device=\"/dev/nvme0\"} 48\n"
              "# HELP morrowkeep_power_on_seconds_total Time the drive has been powered on, in seconds.\n"
              "# TYPE morrowkeep_power_on_seconds_total counter\n"
              "morrowkeep_power_on_seconds_total{device=\"/dev/sda\"} 4442400\n"
              "morrowkeep_power_on_seconds_total{device=\"/dev/nvme0\"} 4442400\n"
              "# HELP morrowkeep_percentage_used_ratio NVMe: share of the rated endurance used (may pass 1).\n"
              "# TYPE morrowkeep_percentage_used_ratio gauge\n"
              "morrowkeep_percentage_used_ratio{device=\"/dev/nvme0\"} 0.91\n"
              "# HELP morrowkeep_available_spare_ratio NVMe: share of the spare capacity left.\n"
              "# TYPE morrowkeep_available_spare_ratio gauge\n"
              "morrowkeep_available_spare_ratio{device=\"/dev/nvme0\"} 0.05\n"
              "# HELP morrowkeep_available_spare_threshold_ratio NVMe: the available spare's threshold.\n"
              "# TYPE morrowkeep_available_spare_threshold_ratio gauge\n"
              "morrowkeep_available_spare_threshold_ratio{device=\"/dev/nvme0\"} 0.1\n"
              "# HELP morrowkeep_media_errors_total NVMe: unrecovered data integrity errors.\n"
              "# TYPE morrowkeep_media_errors_total counter\n"
              "morrowkeep_media_errors_total{device=\"/dev/nvme0\"} 2\n"
              "# HELP morrowkeep_unsafe_shutdowns_total NVMe: power losses without a shutdown notice.\n"
              "# TYPE morrowkeep_unsafe_shutdowns_total counter\n"
              "morrowkeep_unsafe_shutdowns_total{device=\"/dev/nvme0\"} 7\n"
              "# HELP morrowkeep_critical_warning NVMe: the critical warning bits, 0 for none.\n"
              "# TYPE morrowkeep_critical_warning gauge\n"
              "morrowkeep_critical_warning{device=\"/dev/nvme0\"} 1\n"
              "# HELP morrowkeep_scrape_success 1 when every drive was identified and read, else 0.\n"
              "# TYPE morrowkeep_scrape_success gauge\n"
              "morrowkeep_scrape_success 0\n"
              "# HELP morrowkeep_scrape_duration_seconds How long the run took to read the drives.\n"
              "# TYPE morrowkeep_scrape_duration_seconds gauge\n");
    double seconds = -1;
    // The duration line must hold the metric name and one number; 0 to 600 seconds bounds a
    // plausible run.
    EXPECT_EQ(std::sscanf(duration.c_str(), "morrowkeep_scrape_duration_seconds %lf", &seconds), 1) << duration;
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 600.0);
    // Replaced, not written in place: no temporary file stays behind.
    EXPECT_EQ(folder_names(files_.path()), std::vector<std::string>{"morrowkeep.prom"});
    struct stat st;
    ASSERT_EQ(stat(prom.c_str(), &st), 0);
    // The file must be readable by all and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A --prometheus path whose folder does not exist makes status exit 1, and the error names the
// missing folder.
TEST_F(ServiceSim, PrometheusFileInAFolderThatDoesNotExistIsAFailure) {
    ProcessResult r = service({"status", "/dev/sda", "--prometheus", files_.path() + "/none/x.prom"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none"), std::string::npos);
}

// Sets three attribute values and checks the decoded table in JSON, with its revision and
// checksum. It then checks one row of the text table: the id, the flags as four hex digits,
// current, worst and raw, in fixed columns.
TEST_F(ServiceSim, SmartDecodesTheAttributeTableAndChecksItsChecksum) {
    ctl({"set", "/dev/sda", "power-on-hours=4321", "power-cycles=77", "temperature=41"});
    int status = -1;
    json doc = service_json({"smart", "/dev/sda"}, &status);
    EXPECT_EQ(status, 0);
    const json& smart = doc["smart"];
    EXPECT_EQ(smart["checksum_valid"], true);
    EXPECT_EQ(smart["revision"], 16);
    ASSERT_EQ(smart["attributes"].size(), 3u);
    // The first attribute is compared whole, so its flags and both normalized values are checked,
    // not only the raw count.
    EXPECT_EQ(smart["attributes"][0],
              json({{"id", 9}, {"flags", 0x32}, {"current", 100}, {"worst", 100}, {"raw", 4321}}));
    EXPECT_EQ(smart["attributes"][1]["raw"], 77);
    EXPECT_EQ(smart["attributes"][2]["id"], 194);
    EXPECT_EQ(smart["attributes"][2]["current"], 59);
    EXPECT_EQ(smart["attributes"][2]["raw"], 41);

    ProcessResult text = service({"smart", "/dev/sda"});
    EXPECT_NE(text.out.find("    9 0x0032  100  100   4321\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Checksum: valid"), std::string::npos);
}

// Each case makes SMART READ DATA fail in one way on the SATA drive, or asks for it on the NVMe
// drive. A failed command exits 1 with a message naming the device, the command and the cause. The
// NVMe case exits 2, because the command does not apply to that interface. No case yields a smart
// object.
TEST_F(ServiceSim, SmartFailuresAndTheNvmeDrive) {
    struct Case {
        const char* device;
        const char* key;
        int status;
        std::string error;  // the command and why it failed
    } cases[] = {
        {"/dev/sda", "fail=smart-read-data", 1,
         "/dev/sda: SMART READ DATA: the drive aborted the command (ABORTED COMMAND)"},
        {"/dev/sda", "refuse=smart-read-data", 1,
         "/dev/sda: SMART READ DATA: the kernel refused it (Input/output error)"},
        {"/dev/sda", "timeout=smart-read-data", 1, "/dev/sda: SMART READ DATA: no answer within 50 s"},
        {"/dev/sda", "fail-at=2", 1, "/dev/sda: SMART READ DATA: the drive aborted the command (ABORTED COMMAND)"},
        {"/dev/sda", "refuse-at=2", 1, "/dev/sda: SMART READ DATA: the kernel refused it (Input/output error)"},
        {"/dev/nvme0", "fail=none", 2, "smart: SMART READ DATA is an ATA command; /dev/nvme0 is an NVMe device"}};
    for (const Case& c : cases) {
        ctl({"reset"});
        // fail=none sets no failure. fail-at and refuse-at count commands instead of naming one,
        // and the expected messages show that the counted command is SMART READ DATA.
        ctl({"set", c.device, c.key});
        int status = -1;
        json doc = service_json({"smart", c.device}, &status);
        EXPECT_EQ(status, c.status) << c.key;
        EXPECT_FALSE(doc.contains("smart")) << c.key;
        // value() with a default gives an empty string when error is absent, so a missing key is a
        // plain mismatch.
        EXPECT_EQ(doc.value("error", ""), c.error) << c.key;
    }
}

}  // namespace

// A firmware update between two runs changes the info series and nothing else: every other series
// of the drive keeps its name and labels, so graphs and alerts go on across it.
TEST_F(ServiceSim, PrometheusSeriesOutliveAFirmwareUpdate) {
    // Splits the textfile into lines, skips blank and # lines, and drops each sample's value after
    // the last space, keeping the name and labels. For example,
    // morrowkeep_temperature_celsius{device="/dev/sda"} 35 becomes
    // morrowkeep_temperature_celsius{device="/dev/sda"}. Info lines go into info, and all others
    // into the returned list in file order.
    auto series = [](const std::string& text, std::string* info) {
        std::vector<std::string> names;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.empty() || line[0] == '#') continue;
            std::string key = line.substr(0, line.rfind(' '));
            // rfind starting at position 0 works as a prefix test.
            if (key.rfind("morrowkeep_device_info", 0) == 0)
                *info += key + "\n";
            else
                names.push_back(key);
        }
        return names;
    };
    std::string prom = files_.path() + "/morrowkeep.prom";
    // Both runs must exit 0, which needs the snapshot and health of both drives to be read, so
    // every series is present both times.
    ASSERT_EQ(service({"status", "/dev/sda", "/dev/nvme0", "--prometheus", prom}).status, 0);
    std::string info_before, info_after;
    std::vector<std::string> before = series(read_file(prom), &info_before);
    // Only the firmware changes between the two runs.
    ctl({"set", "/dev/sda", "firmware=SFP10B07"});
    ctl({"set", "/dev/nvme0", "firmware=TN1R0201"});
    ASSERT_EQ(service({"status", "/dev/sda", "/dev/nvme0", "--prometheus", prom}).status, 0);
    std::vector<std::string> after = series(read_file(prom), &info_after);
    // Compared as vectors, the lists must match in names, labels and order.
    EXPECT_EQ(after, before);
    // A floor on the count keeps an empty or truncated file from passing as equal.
    EXPECT_GT(before.size(), 20u) << "snapshot and health series of both drives";
    EXPECT_NE(info_after, info_before);
    EXPECT_NE(info_after.find("firmware=\"SFP10B07\""), std::string::npos) << info_after;
    EXPECT_NE(info_after.find("firmware=\"TN1R0201\""), std::string::npos) << info_after;
    // The old SATA firmware is gone from the info lines, so the file was written anew, not
    // appended to.
    EXPECT_EQ(info_after.find("SFP10A05"), std::string::npos) << info_after;
}
