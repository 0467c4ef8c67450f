// SPDX-License-Identifier: Apache-2.0
// health on simulated SATA and NVMe drives: the drive's own verdict, its attributes against their
// thresholds, the NVMe health log; the exit status of a failing drive apart from a failed command.
#include <string>
#include <vector>

#include "service_fixture.h"

using nlohmann::json;

namespace {

// Every command the drive received is an identification or a health read: nothing that changes it.
bool only_reads(const std::vector<std::string>& lines, std::string* other) {
    // Returns false at the first line that is neither an identification nor a health read, and
    // stores that line in *other. An empty log returns true and leaves *other as it was.
    for (const std::string& l : lines) {
        // Identification is recognised by either of two substrings, one for each form of log line.
        // The spaces around " E0 EC " keep it from matching inside a longer token.
        bool identify = l.find(" E0 EC ") != std::string::npos || l.find("opcode=06") != std::string::npos;
        if (!identify && !health_read(l)) {
            *other = l;
            return false;
        }
    }
    return true;
}

}  // namespace

// Each case runs as JSON and then as text, after reset_machine(). Status 0 is a healthy drive, 8 a
// failing drive, and 1 a health read that failed.
TEST_F(ServiceSim, HealthGivesTheDrivesOwnVerdict) {
    struct Case {
        const char* what;
        const char* device;
        std::vector<std::string> keys;
        int status;
        const char* summary;  // the text report's verdict line
        const char* reason;   // the first failing reason, or the error
    };
    // An attribute here is written id:value:worst:threshold:raw. For "5:10:10:10:300" the value 10
    // is at the threshold 10, so it is FAILING. For "5:100:9:10:300" the value 100 is above the
    // threshold but the worst 9 is at or below it, so it PASSES with a past note. With
    // "170:0:0:0:0" the threshold is 0 and nothing fails. Each critical-warning case sets one bit:
    // 1, 2, 4, 8, 16, 32 or 128.
    const Case cases[] = {
        {"healthy SATA", "/dev/sda", {}, 0, "Health: PASSED\n", nullptr},
        {"the SMART verdict says failing",
         "/dev/sda",
         {"smart-verdict=failing"},
         8,
         "Health: FAILING\n",
         "SMART verdict FAILING"},
        {"an attribute at its threshold",
         "/dev/sda",
         {"smart-attributes=5:10:10:10:300"},
         8,
         "Health: FAILING\n",
         "attribute 5 Reallocated_Sector_Ct at or below its threshold"},
        {"an attribute failed in the past only",
         "/dev/sda",
         {"smart-attributes=5:100:9:10:300"},
         0,
         "Health: PASSED (an attribute was at or below its threshold in the past)\n",
         nullptr},
        {"a threshold of 0 never fails", "/dev/sda", {"smart-attributes=170:0:0:0:0"}, 0, "Health: PASSED\n", nullptr},
        {"healthy NVMe", "/dev/nvme0", {}, 0, "Health: PASSED\n", nullptr},
        {"NVMe spare below threshold",
         "/dev/nvme0",
         {"critical-warning=1"},
         8,
         "Health: FAILING\n",
         "critical warning: available spare below its threshold"},
        {"NVMe temperature",
         "/dev/nvme0",
         {"critical-warning=2"},
         8,
         "Health: FAILING\n",
         "critical warning: temperature beyond a threshold"},
        {"NVMe reliability degraded",
         "/dev/nvme0",
         {"critical-warning=4"},
         8,
         "Health: FAILING\n",
         "critical warning: NVM subsystem reliability degraded"},
        {"NVMe read-only",
         "/dev/nvme0",
         {"critical-warning=8"},
         8,
         "Health: FAILING\n",
         "critical warning: media placed in read-only mode"},
        {"NVMe volatile memory backup",
         "/dev/nvme0",
         {"critical-warning=16"},
         8,
         "Health: FAILING\n",
         "critical warning: volatile memory backup failed"},
        {"NVMe persistent memory region",
         "/dev/nvme0",
         {"critical-warning=32"},
         8,
         "Health: FAILING\n",
         "critical warning: persistent memory region read-only or unreliable"},
        {"NVMe reserved bit",
         "/dev/nvme0",
         {"critical-warning=128"},
         8,
         "Health: FAILING\n",
         "critical warning: reserved bit 7"},
        {"a drive that aborts SMART RETURN STATUS",
         "/dev/sda",
         {"fail=smart-return-status"},
         1,
         "Health: not read (SMART RETURN STATUS: the drive aborted the command",
         "SMART RETURN STATUS: "},
        {"a drive that aborts SMART READ DATA",
         "/dev/sda",
         {"fail=smart-read-data"},
         1,
         "Health: not read (SMART READ DATA: ",
         "SMART READ DATA: "},
        {"an NVMe drive that rejects the log page",
         "/dev/nvme0",
         {"fail=get-log-health"},
         1,
         "Health: not read (Get Log Page: ",
         "Get Log Page: "},
    };
    for (const Case& c : cases) {
        reset_machine();
        // Builds {"set", device, keys...} only when the case has keys, so the healthy cases leave
        // the reset state as it is.
        if (!c.keys.empty()) {
            std::vector<std::string> args = {"set", c.device};
            args.insert(args.end(), c.keys.begin(), c.keys.end());
            ctl(args);
        }
        int status = -1;
        json doc = service_json({"health", c.device}, &status);
        EXPECT_EQ(status, c.status) << c.what;
        // ASSERT, since h below indexes the first device and would be meaningless without exactly
        // one.
        ASSERT_EQ(doc["devices"].size(), 1u) << c.what;
        const json& h = doc["devices"][0]["health"];
        if (c.status == 1) {
            EXPECT_EQ(h["read"], false) << c.what;
            // rfind(x, 0) == 0 is a starts-with test. The error must begin with "<device>:
            // <reason>", for example "/dev/sda: SMART RETURN STATUS: ".
            EXPECT_EQ(doc["error"].get<std::string>().rfind(std::string(c.device) + ": " + c.reason, 0), 0u)
                << c.what << ": " << doc["error"];
        } else {
            EXPECT_EQ(h["read"], true) << c.what;
            // failing follows the status alone: 8 means failing, and 0 means read and not failing.
            EXPECT_EQ(h["failing"], c.status == 8) << c.what;
            EXPECT_FALSE(doc.contains("error")) << c.what;
            if (c.reason) {
                ASSERT_FALSE(h["failing_reasons"].empty()) << c.what;
                EXPECT_EQ(h["failing_reasons"][0], c.reason) << c.what;
            }
            // No case sets the temperature or the hours, yet every read case expects 35 and 1234,
            // so both come from the state after reset_machine().
            EXPECT_EQ(h["temperature_celsius"], 35) << c.what;
            EXPECT_EQ(h["power_on_hours"], 1234) << c.what;
        }
        ProcessResult text = service({"health", c.device});
        EXPECT_EQ(text.status, c.status) << c.what;
        // summary is only a prefix in the failed-read cases, so find matches the start of the
        // verdict line whatever detail follows.
        EXPECT_NE(text.out.find(c.summary), std::string::npos) << c.what << ":\n" << text.out;
        std::string other;
        // The log covers both runs, and neither may have sent anything beyond identification and
        // health reads.
        EXPECT_TRUE(only_reads(log(c.device), &other)) << c.what << ": sent " << other;
    }
}

TEST_F(ServiceSim, HealthShowsAttributesAndTheHealthLogInFull) {
    // The two SATA attributes are separated by a comma. Attribute 5 has value 99, worst 98,
    // threshold 10 and raw 7.
    ctl({"set", "/dev/sda", "smart-attributes=5:99:98:10:7,169:91:91:5:91", "power-on-hours=4321", "temperature=41"});
    ctl({"set", "/dev/nvme0", "temperature=52", "available-spare=7", "spare-threshold=10", "percentage-used=93",
         "media-errors=3", "unsafe-shutdowns=12"});
    json doc = service_json({"health", "/dev/sda", "/dev/nvme0"});
    ASSERT_EQ(doc["devices"].size(), 2u);
    const json& sata = doc["devices"][0]["health"];
    EXPECT_EQ(sata["smart_status"]["verdict"], "PASSED");
    EXPECT_EQ(sata["temperature_celsius"], 41);
    EXPECT_EQ(sata["power_on_hours"], 4321);
    // The whole object must match. prefailure is true because bit 0 of 0x33 is set. failing_now
    // and failed_in_past are both false because the value 91 and the worst 91 are above the
    // threshold 5.
    const json expected_169 = {{"id", 169},
                               {"name", "Remaining_Life_Percent"},
                               {"flags", 0x33},
                               {"prefailure", true},
                               {"value", 91},
                               {"worst", 91},
                               {"threshold", 5},
                               {"raw", 91},
                               {"failing_now", false},
                               {"failed_in_past", false}};
    // found makes the test fail if attribute 169 is missing, which the loop alone would not
    // notice.
    bool found = false;
    for (const json& a : sata["attributes"])
        if (a["id"] == 169) {
            EXPECT_EQ(a, expected_169);
            found = true;
        }
    EXPECT_TRUE(found) << sata.dump();
    const json& nvme = doc["devices"][1]["health"];
    EXPECT_EQ(nvme["temperature_celsius"], 52);
    EXPECT_EQ(nvme["available_spare_percent"], 7);
    EXPECT_EQ(nvme["available_spare_threshold_percent"], 10);
    EXPECT_EQ(nvme["percentage_used"], 93);
    EXPECT_EQ(nvme["media_errors"], 3);
    EXPECT_EQ(nvme["unsafe_shutdowns"], 12);
    // data_units_read is not set above, so 123456 comes from the reset state.
    EXPECT_EQ(nvme["data_units_read"], 123456);
    // Each unit counts as 512000 bytes: 123456 × 512000 = 63209472000, the same figure as the text
    // line below.
    EXPECT_EQ(nvme["data_read_bytes"], 123456ull * 512000);
    // With no warning bit set, the value is 0 and the bit list is empty. saturated is an empty
    // array too.
    EXPECT_EQ(nvme["critical_warning"], (json{{"value", 0}, {"bits", json::array()}}));
    EXPECT_EQ(nvme["saturated"], json::array());
    // The spare below its threshold is the drive's to say (critical warning bit 0): the numbers
    // alone do not make it failing.
    EXPECT_EQ(nvme["failing"], false);

    ProcessResult text = service({"health", "/dev/sda", "/dev/nvme0"});
    EXPECT_EQ(text.status, 0);
    // In the attribute row the flags appear as 0x0033, and the line ends with "-". The JSON for
    // this attribute shows it neither failing now nor failed in the past.
    for (const char* line : {"SMART verdict: PASSED\n", "Temperature: 41 C\n", "Power-on time: 4321 hours\n",
                             " 169 Remaining_Life_Percent   0x0033    91    91      5 91               -\n",
                             "Temperature: 52 C\n", "Available spare: 7 % (threshold 10 %)\n",
                             "Percentage used: 93 %\n", "Data units read: 123456 (63209472000 bytes)\n",
                             "Media and data integrity errors: 3\n", "Unsafe shutdowns: 12\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
}

// The combined status ranks the outcomes. Any failing drive gives 8. A failed read, status 1,
// outranks a failing drive. A drive that is not there, status 3, also outranks one that is
// failing.
TEST_F(ServiceSim, HealthOfSeveralDrives) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> setup;
        std::vector<std::string> devices;
        int status;
    };
    const Case cases[] = {
        {"all healthy", {}, {"/dev/sda", "/dev/nvme0"}, 0},
        {"the second one failing", {{"set", "/dev/nvme0", "critical-warning=4"}}, {"/dev/sda", "/dev/nvme0"}, 8},
        {"the first one failing", {{"set", "/dev/sda", "smart-verdict=failing"}}, {"/dev/sda", "/dev/nvme0"}, 8},
        {"one failing, one not read: the failed command wins",
         {{"set", "/dev/sda", "smart-verdict=failing"}, {"set", "/dev/nvme0", "fail=get-log-health"}},
         {"/dev/sda", "/dev/nvme0"},
         1},
        {"one failing, one not there", {{"set", "/dev/sda", "smart-verdict=failing"}}, {"/dev/sda", "/dev/sdz"}, 3},
    };
    for (const Case& c : cases) {
        reset_machine();
        for (const auto& s : c.setup) ctl(s);
        std::vector<std::string> args = {"health"};
        args.insert(args.end(), c.devices.begin(), c.devices.end());
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what;
        // Every device is reported, whatever became of the others.
        ASSERT_EQ(doc["devices"].size(), c.devices.size()) << c.what;
        for (size_t i = 0; i < c.devices.size(); ++i) {
            EXPECT_EQ(doc["devices"][i]["device"], c.devices[i]) << c.what;
        }
        // The error key is present only for statuses other than 0 and 8: a failing drive is a
        // verdict, not an error.
        EXPECT_EQ(doc.contains("error"), c.status != 0 && c.status != 8) << c.what;
    }
}

TEST_F(ServiceSim, HealthNamesAttributesFromTheAdministratorsTable) {
    // Set once before the loop, with no reset inside it, so every case reads these same two
    // attributes.
    ctl({"set", "/dev/sda", "smart-attributes=200:100:100:0:1,5:100:100:10:0"});
    struct Case {
        const char* what;
        std::string table;  // empty: no --drive-table
        int status;
        const char* name_200;
        const char* name_5;
        const char* warning;
    };
    const Case cases[] = {
        {"the built-in table alone", "", 0, "Unknown_Attribute", "Reallocated_Sector_Ct", nullptr},
        {"an entry for the model and one for every drive",
         "attribute 200 Site_Counter Tarvik SSD TS512\nattribute 5 Remapped\n", 0, "Site_Counter", "Remapped", nullptr},
        {"a bad line is reported with its number, the rest counts",
         "attribute 200 Site_Counter\nattribute 300 Too_Big\n", 0, "Site_Counter", "Reallocated_Sector_Ct",
         "drive_table.txt:2: the attribute id is not a number from 1 to 255"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"health", "/dev/sda"};
        if (!c.table.empty()) {
            args.push_back("--drive-table");
            // The table is rewritten under the same name for each case, which is why the warning
            // names drive_table.txt.
            args.push_back(file("drive_table.txt", c.table));
        }
        args.push_back("--json");
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, c.status) << c.what << r.err;
        // Parsed with exceptions off, so output that is not JSON fails the ASSERT instead of
        // throwing.
        json doc = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << c.what;
        for (const json& a : doc["devices"][0]["health"]["attributes"]) {
            if (a["id"] == 200) {
                EXPECT_EQ(a["name"], c.name_200) << c.what;
            }
            if (a["id"] == 5) {
                EXPECT_EQ(a["name"], c.name_5) << c.what;
            }
        }
        if (c.warning) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.what << ": " << r.err;
        }
        // Without a warning, stderr must be completely empty, not merely free of that one message.
        if (!c.warning) {
            EXPECT_EQ(r.err, "") << c.what;
        }
    }
    // The log is cleared so that the check at the end sees only the run with the missing table.
    ctl({"clear-log", "/dev/sda"});
    int status = -1;
    json doc = service_json({"health", "/dev/sda", "--drive-table", files_.path() + "/none.txt"}, &status);
    // A missing drive table gives status 7, as a missing configuration does.
    EXPECT_EQ(status, 7);
    EXPECT_NE(doc.value("error", "").find("none.txt"), std::string::npos);
    EXPECT_TRUE(log("/dev/sda").empty()) << "nothing is sent before the table is read";
}

// ATA treats an old-age attribute (flags bit 0 clear) at its threshold as advisory: a warning, the
// status 0. A pre-failure one at or below its threshold is the drive failing.
TEST_F(ServiceSim, HealthTellsOldAgeAttributesFromPreFailureOnes) {
    // Attributes here carry a sixth field, the flags, whose bit 0 marks pre-failure. 0x0032 and
    // 0x00F2 have it clear, so they are old-age. 0x0033 and 0x1 have it set.
    struct Case {
        const char* what;
        const char* attributes;
        int status;
        const char* verdict;  // the text report's verdict line, or how it starts
        const char* warning;  // what the report warns of, or nullptr
    };
    const Case cases[] = {
        {"old-age at its threshold", "190:40:40:40:0:0x0032", 0, "Health: PASSED",
         "attribute 190 Airflow_Temperature_Cel at or below its threshold (old-age: advisory, not a failure)"},
        {"old-age below its threshold, other flags set", "9:1:1:10:0:0x00F2", 0, "Health: PASSED",
         "attribute 9 Power_On_Hours at or below its threshold (old-age: advisory, not a failure)"},
        {"pre-failure at its threshold, flags given", "5:10:10:10:300:0x0033", 8, "Health: FAILING\n", nullptr},
        {"pre-failure below its threshold, only bit 0", "5:3:3:10:300:0x1", 8, "Health: FAILING\n", nullptr},
        {"old-age above its threshold", "190:41:41:40:0:0x0032", 0, "Health: PASSED\n", nullptr},
        {"an old-age and a pre-failure one", "190:40:40:40:0:0x0032,5:10:10:10:300:0x0033", 8, "Health: FAILING\n",
         "attribute 190 Airflow_Temperature_Cel at or below its threshold (old-age: advisory, not a failure)"},
    };
    for (const Case& c : cases) {
        reset_machine();
        ctl({"set", "/dev/sda", std::string("smart-attributes=") + c.attributes});
        int status = -1;
        json doc = service_json({"health", "/dev/sda"}, &status);
        EXPECT_EQ(status, c.status) << c.what;
        ASSERT_EQ(doc["devices"].size(), 1u) << c.what;
        const json& h = doc["devices"][0]["health"];
        EXPECT_EQ(h["failing"], c.status == 8) << c.what;
        // No failing reason may mention attribute 190, even in the mixed case where attribute 5
        // makes the status 8.
        for (const json& reason : h["failing_reasons"])
            EXPECT_EQ(reason.get<std::string>().find("attribute 190"), std::string::npos) << c.what << reason;
        // The warnings must equal this list exactly, so a case without a warning expects an empty
        // array.
        json expected_warnings = json::array();
        if (c.warning) expected_warnings.push_back(c.warning);
        EXPECT_EQ(h["warnings"], expected_warnings) << c.what;
        ProcessResult text = service({"health", "/dev/sda"});
        EXPECT_EQ(text.status, c.status) << c.what;
        EXPECT_NE(text.out.find(c.verdict), std::string::npos) << c.what << ":\n" << text.out;
        if (c.warning) {
            // In the text report the warning appears on its own line, after "Warning: ".
            EXPECT_NE(text.out.find(std::string("Warning: ") + c.warning + "\n"), std::string::npos) << c.what << ":\n"
                                                                                                     << text.out;
        }
        // status gives the same verdict.
        json st = service_json({"status", "/dev/sda"});
        // The status command must reach the same failing verdict as health does for these
        // attributes.
        EXPECT_EQ(st["devices"][0]["health"]["failing"], c.status == 8) << c.what;
    }
}

// With no device named, health reads every drive scan finds, as status does; each drive's own
// exit status is in the document, so that a failing drive beside one that could not be read, or
// one that is not there, is seen whatever the command's status.
TEST_F(ServiceSim, HealthGivesEachDrivesOwnExitStatus) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> setup;
        std::vector<std::string> devices;  // none: every drive scan finds
        int status;
        std::vector<int> statuses;  // each device's, in order
    };
    // Without named devices the reset state holds /dev/sda and /dev/nvme0. Adding /dev/sdb makes
    // three statuses, {0, 0, 0}, while the last case has two, {0, 8}. In the second case the
    // missing /dev/sdz gives 3, which outranks the failing nvme0.
    const Case cases[] = {
        {"one not read, one failing",
         {{"add", "/dev/sdb", "sata"},
          {"set", "/dev/sda", "fail=smart-return-status"},
          {"set", "/dev/sdb", "serial=TRVSDB", "smart-verdict=failing"}},
         {"/dev/sda", "/dev/sdb"},
         1,
         {1, 8}},
        {"one not there, one failing, one healthy",
         {{"set", "/dev/nvme0", "critical-warning=4"}},
         {"/dev/sdz", "/dev/nvme0", "/dev/sda"},
         3,
         {3, 8, 0}},
        {"none named, all healthy",
         {{"add", "/dev/sdb", "sata"}, {"set", "/dev/sdb", "serial=TRVSDB"}},
         {},
         0,
         {0, 0, 0}},
        {"none named, one failing", {{"set", "/dev/nvme0", "critical-warning=1"}}, {}, 8, {0, 8}},
    };
    for (const Case& c : cases) {
        ctl({"reset"});  // no bystanders: with no device named, every drive is read
        for (const auto& s : c.setup) ctl(s);
        std::vector<std::string> args = {"health"};
        args.insert(args.end(), c.devices.begin(), c.devices.end());
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what;
        // discovered is true only when no device was named. A missing key reads as false.
        EXPECT_EQ(doc.value("discovered", false), c.devices.empty()) << c.what;
        ASSERT_EQ(doc["devices"].size(), c.statuses.size()) << c.what << doc.dump();
        for (size_t i = 0; i < c.statuses.size(); ++i)
            EXPECT_EQ(doc["devices"][i].value("exit_status", -1), c.statuses[i]) << c.what << " #" << i;
        if (c.devices.empty()) {
            // Every drive scan finds, by its stable name, each read for its health.
            json scan = service_json({"scan"});
            ASSERT_EQ(scan["drives"].size(), doc["devices"].size()) << c.what;
            for (size_t i = 0; i < scan["drives"].size(); ++i) {
                const json& d = scan["drives"][i];
                // When scan gives a by_id name, the report uses it. Otherwise it uses the plain
                // device path.
                EXPECT_EQ(doc["devices"][i]["device"], d["by_id"].is_null() ? d["device"] : d["by_id"]) << c.what;
                EXPECT_TRUE(doc["devices"][i]["health"].value("read", false)) << c.what;
            }
        }
        ProcessResult text = service(args);
        // The text run must end with the same overall status as the JSON run.
        EXPECT_EQ(text.status, c.status) << c.what << text.err;
    }
}
