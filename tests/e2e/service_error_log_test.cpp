// SPDX-License-Identifier: Apache-2.0
// health shows each drive's logged errors, decoded, newest first; a log that cannot be read is a
// warning and the rest of the health still counts.
#include <string>
#include <vector>

#include "service_fixture.h"

using nlohmann::json;

TEST_F(ServiceSim, HealthShowsTheErrorLog) {
    // Entries are separated by commas and fields by colons; by the expectations below, the first
    // SATA entry is command 25h, error 40h, status 51h, LBA 4660, 1200 hours.
    ctl({"set", "/dev/sda", "error-log=0x25:0x40:0x51:4660:1200,0x61:0x84:0x51:9:1100"});
    ctl({"set", "/dev/nvme0", "error-log=12:0:0x281:4660:0,3:0:0x2:0:0"});
    ProcessResult text = service({"health", "/dev/sda", "/dev/nvme0"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Each block must appear unbroken, which checks the order of entries (1200 h before 1100 h;
    // error 2 before error 1) as well as the wording.
    for (const char* lines : {"Error log (newest first, 2 errors since the drive was made):\n"
                              "  READ DMA EXT: ERROR 40h (UNC), STATUS 51h, LBA 4660, at 1200 h\n"
                              "  WRITE FPDMA QUEUED: ERROR 84h (ICRC ABRT), STATUS 51h, LBA 9, at 1100 h\n",
                              "Error log entries: 2\n"
                              "Error log (newest first):\n"
                              "  error 2: SQ 1 command 12, SCT 2h SC 81h, LBA 4660, namespace 1\n"
                              "  error 1: SQ 1 command 3, SCT 0h SC 02h, namespace 1\n"})
        EXPECT_NE(text.out.find(lines), std::string::npos) << lines << "\n" << text.out;

    json doc = service_json({"health", "/dev/sda", "/dev/nvme0"});
    const json& sata = doc["devices"][0]["health"]["error_log"];
    EXPECT_EQ(sata["read"], true);
    EXPECT_EQ(sata["error_count"], 2);
    ASSERT_EQ(sata["entries"].size(), 2u);
    EXPECT_EQ(sata["entries"][0], (json{{"command", "READ DMA EXT"},
                                        {"command_code", 0x25},
                                        {"error", 0x40},
                                        {"status", 0x51},
                                        {"status_text", "UNC"},
                                        {"lba", 4660},
                                        {"power_on_hours", 1200}}));
    const json& nvme = doc["devices"][1]["health"]["error_log"];
    ASSERT_EQ(nvme["entries"].size(), 2u);
    // Status 0x281 splits by the NVMe status layout into SC 81h (bits 0-7) and SCT 2h (bits 8-10).
    EXPECT_EQ(nvme["entries"][0], (json{{"command", "SQ 1 command 12"},
                                        {"status", 0x281},
                                        {"status_text", "SCT 2h SC 81h"},
                                        {"lba", 4660},
                                        {"error_count", 2},
                                        {"sqid", 1},
                                        {"cid", 12},
                                        {"nsid", 1}}));
    // The second NVMe entry has no LBA, so its text line omits it and the JSON holds null.
    EXPECT_EQ(nvme["entries"][1]["lba"], nullptr);

    struct Case {
        const char* what;
        std::string device;
        std::vector<std::string> keys;
        bool has_log;
        std::string warning;  // the health's first warning, its beginning
    };
    // Without the error-log key, the health has no error_log and no warnings. A failed log read
    // keeps error_log with read false and gives exactly one warning.
    const Case cases[] = {
        {"SATA without errors: nothing to show", "/dev/sda", {}, false, ""},
        {"NVMe without errors", "/dev/nvme0", {}, false, ""},
        {"the SATA log aborted",
         "/dev/sda",
         {"fail=smart-read-error-log"},
         true,
         "error log not read: SMART READ LOG: the drive aborted the command"},
        {"the NVMe log refused",
         "/dev/nvme0",
         {"refuse=get-log-error"},
         true,
         "error log not read: Get Log Page: the kernel refused it"},
    };
    for (const Case& c : cases) {
        // Each case starts from a clean machine, so the error logs set above do not leak into the
        // cases.
        reset_machine();
        if (!c.keys.empty()) {
            std::vector<std::string> args = {"set", c.device};
            args.insert(args.end(), c.keys.begin(), c.keys.end());
            ctl(args);
        }
        int status = -1;
        json d = service_json({"health", c.device}, &status);
        EXPECT_EQ(status, 0) << c.what;
        const json& h = d["devices"][0]["health"];
        EXPECT_EQ(h["read"], true) << c.what;
        EXPECT_EQ(h.contains("error_log"), c.has_log) << c.what;
        if (c.warning.empty()) {
            EXPECT_EQ(h["warnings"], json::array()) << c.what;
            continue;
        }
        ASSERT_EQ(h["warnings"].size(), 1u) << c.what;
        // rfind at position 0 tests that the warning begins with the expected text; the rest of
        // the message may vary.
        EXPECT_EQ(h["warnings"][0].get<std::string>().rfind(c.warning, 0), 0u) << c.what << h["warnings"];
        EXPECT_EQ(h["error_log"]["read"], false) << c.what;
        ProcessResult t = service({"health", c.device});
        EXPECT_EQ(t.status, 0) << c.what;
        EXPECT_NE(t.out.find("Warning: " + c.warning), std::string::npos) << c.what << "\n" << t.out;
        // A log that cannot be read leaves the overall verdict PASSED and the exit status 0.
        EXPECT_NE(t.out.find("Health: PASSED\n"), std::string::npos) << c.what << "\n" << t.out;
    }
}
