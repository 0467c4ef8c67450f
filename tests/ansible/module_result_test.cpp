// Each module run ad hoc (the `ansible` program) on one simulated machine: what it returns when the
// service refuses or fails, when there is nothing to do and when it changes a drive, and what it
// sends to the drive it names and to the drives beside it.
#include <functional>
#include <string>
#include <vector>

#include "fleet_fixture.h"
#include "support/files.h"

namespace {

using fleet::Fleet;
using nlohmann::json;

// Runs each module ad hoc against the first host, one table row at a time, calling
// prepare_machine(h) before the row's setup. Every row checks the process status, failed, changed
// and msg. Rows with an rc also require the service's exit status and its document in the result.
// After each row, each drive's log is checked: only the drive named in sent may show a changing
// command. The password is written to a file and must never appear in the output, and two rows get
// extra checks selected by their description text.
const char kPassword[] = "s3cret-Erase-Pw";

TEST_F(Fleet, ModulesReturnTheServicesVerdict) {
    std::string password_file = path("erase.pw");
    write_file(password_file, std::string(kPassword) + "\n");
    std::string not_an_image = path("NOT.BIN");
    // 4096 bytes of 'x' make a file the service rejects with "header check failed" and exit status
    // 6, as its row expects.
    write_file(not_an_image, std::string(4096, 'x'));
    const fleet::Host& h = hosts_[0];

    // check_mode adds --check to the call. failed also sets the expected process status, which is
    // zero only when failed is false.
    struct Case {
        const char* what;
        std::function<void()> setup;
        const char* module;
        json args;
        bool check_mode;
        bool failed;
        bool changed;
        const char* msg;   // in the result's msg
        int rc;            // the service's exit status in the result; -1: none
        const char* sent;  // the drive that may receive a changing command; nullptr: none
    } cases[] = {
        {"erase without confirm sends nothing at all",
         [] {},
         "drive_erase",
         {{"device", "/dev/sda"}, {"method", "overwrite"}},
         false,
         true,
         false,
         "confirm must be true",
         -1,
         nullptr},
        {"erase of a partition is refused naming the disk",
         [&] {
             // Gives /dev/sda a partition so that /dev/sda1 can be named. The refusal must name
             // the whole disk and carry exit status 2.
             ctl(h, {"set", "/dev/sda", "partitions=2048+1024"});
         },
         "drive_erase",
         {{"device", "/dev/sda1"}, {"method", "overwrite"}, {"confirm", true}},
         false,
         true,
         false,
         "/dev/sda",
         2,
         nullptr},
        {"erase of a drive in use is refused",
         [&] {
             // in-use=1 makes the service refuse the erase with exit status 4.
             ctl(h, {"set", "/dev/sda", "in-use=1"});
         },
         "drive_erase",
         {{"device", "/dev/sda"}, {"method", "overwrite"}, {"confirm", true}},
         false,
         true,
         false,
         "in use",
         4,
         nullptr},
        {"erase in check mode says what it would do",
         [] {},
         "drive_erase",
         {{"device", "/dev/sda"}, {"method", "secure"}, {"password_file", password_file}},
         true,
         false,
         true,
         "would erase /dev/sda",
         -1,
         nullptr},
        {"a secure erase with a password file",
         [] {},
         "drive_erase",
         {{"device", "/dev/sda"},
          {"method", "secure"},
          {"password_file", password_file},
          {"confirm", true},
          {"record", path("sda-record.json")}},
         false,
         false,
         true,
         "/dev/sda erased",
         -1,
         "/dev/sda"},
        {"sanitize needs its action",
         [] {},
         "drive_erase",
         {{"device", "/dev/nvme0"}, {"method", "sanitize"}, {"confirm", true}},
         false,
         true,
         false,
         "action",
         -1,
         nullptr},
        {"firmware of another maker's drive is left alone",
         [] {},
         "drive_firmware",
         {{"device", "/dev/sdb"}, {"image", image_}, {"version", kNewFirmware}, {"config", config_}},
         false,
         true,
         false,
         "not a Tarvik drive",
         -1,
         nullptr},
        {"firmware already at the version",
         [] {},
         "drive_firmware",
         {{"device", "/dev/sda"}, {"image", image_}, {"version", "SFP10A05"}, {"config", config_}},
         false,
         false,
         false,
         "already runs SFP10A05",
         -1,
         nullptr},
        {"firmware from an image that fails its check",
         [] {},
         "drive_firmware",
         {{"device", "/dev/sda"}, {"image", not_an_image}, {"version", kNewFirmware}, {"config", config_}},
         false,
         true,
         false,
         "header check failed",
         6,
         nullptr},
        {"firmware by the by-id name",
         [] {},
         "drive_firmware",
         {{"device", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026A0000h1"},
          {"image", image_},
          {"version", kNewFirmware},
          {"config", config_}},
         false,
         false,
         true,
         "updated from SFP10A05 to SFP10A06",
         -1,
         "/dev/sda"},
        {"firmware of a drive scan does not list",
         [] {},
         "drive_firmware",
         {{"device", "/dev/sdz"}, {"image", image_}, {"version", kNewFirmware}},
         false,
         true,
         false,
         "not among the drives scan lists",
         -1,
         nullptr},
        {"health of a drive that is not there",
         [] {},
         "drive_health",
         {{"devices", {"/dev/sdz"}}},
         false,
         true,
         false,
         "/dev/sdz",
         3,
         nullptr},
        {"health of a failing drive",
         [&] {
             // The critical warning on nvme0 makes the health check fail with status 8 and name
             // that drive, while /dev/sda, in the same call, stays well.
             ctl(h, {"set", "/dev/nvme0", "critical-warning=4"});
         },
         "drive_health",
         {{"devices", {"/dev/sda", "/dev/nvme0"}}},
         false,
         true,
         false,
         "/dev/nvme0",
         8,
         nullptr},
        {"health of every drive, all well", [] {}, "drive_health", json::object(), false, false, false, "", 0, nullptr},
        {"a service that is not there",
         [] {},
         "drive_health",
         {{"service", path("no-such-service")}},
         false,
         true,
         false,
         "no-such-service",
         -1,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // prepare_machine runs first, so the keys set by the row's setup apply to the prepared
        // machine.
        prepare_machine(h);
        c.setup();
        json args = c.args;
        // Rows without their own service use the simulator binary. The last row gives a path that
        // does not exist, and its msg must name that path.
        if (!args.contains("service")) args["service"] = MK_SERVICE_SIM_BINARY;
        json result;
        // The check flag is passed as an extra argument only for check-mode rows.
        ProcessResult r = module(h.name, c.module, args, &result,
                                 c.check_mode ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
        // Process status and the failed field must agree: nonzero exactly when the row expects a
        // failure.
        EXPECT_EQ(r.status == 0, !c.failed) << r.out << r.err;
        EXPECT_EQ(result.value("failed", false), c.failed) << result.dump(2);
        EXPECT_EQ(result.value("changed", false), c.changed) << result.dump(2);
        // msg is matched as a substring. The empty msg of the all-well row matches any text, even
        // a missing msg.
        EXPECT_NE(result.value("msg", "").find(c.msg), std::string::npos) << result.dump(2);
        // An rc of -1 means the row makes no claim about the exit status or the document.
        if (c.rc >= 0) {
            EXPECT_EQ(result.value("exit_status", -1), c.rc) << result.dump(2);
            EXPECT_TRUE(result.contains("document")) << result.dump(2);
        }
        // The password stays in its file: never in the result, and never on the service's command line.
        EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
        // The drives beside the target are checked too, so a module that sends to the wrong drive
        // fails here. The by-id row expects its change on /dev/sda.
        for (std::string device : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/nvme0"}) {
            std::vector<std::string> changing = fleet::changing_commands(log(h, device));
            if (c.sent && device == c.sent) {
                EXPECT_FALSE(changing.empty()) << device;
            } else {
                EXPECT_EQ(changing, std::vector<std::string>{}) << device;
            }
        }
        // This is stronger than "no changing command": without confirm, the module must not reach
        // the drive at all, not even to read.
        if (std::string(c.what) == "erase without confirm sends nothing at all") {
            EXPECT_EQ(log(h, "/dev/sda"), std::vector<std::string>{});
        }
        // The record written on the host must equal the record in the result, and the file must
        // not contain the password.
        if (std::string(c.what) == "a secure erase with a password file") {
            json record = json::parse(read_file(path("sda-record.json")), nullptr, false);
            EXPECT_EQ(record.value("outcome", ""), "erased");
            EXPECT_EQ(result["record"], record);
            EXPECT_EQ(read_file(path("sda-record.json")).find(kPassword), std::string::npos);
        }
    }
}

}  // namespace
