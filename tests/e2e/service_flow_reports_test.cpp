// SPDX-License-Identifier: Apache-2.0
// What the firmware flows and the security commands tell people: the lines on standard output for
// each way a run ends, and the one error line on standard error, which is the JSON document's
// "error" word for word.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "firmware_image_fixture.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

const char kEraseMe[] = "65726173652D6D65";  // "erase-me" as the drive keeps it

// Builds a valid image, the configuration and a password file for each test; every case resets the
// drive state through its own setup.
class ServiceFlowReports : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        std::vector<uint8_t> image = fwtest::build_image(fwtest::ImageShape{});
        image_ = file("image.bin", std::string(image.begin(), image.end()));
        config_ = file("service.conf", full_config());
        password_ = file("password", "erase-me\n");
    }

    // The target holds the user password "erase-me"; locked after a power cycle when asked.
    void hold_password(bool locked) {
        // reset_machine, unlike a plain reset, adds the bystander drives back.
        reset_machine();
        ctl({"set", "/dev/sda", std::string("password=") + kEraseMe});
        // Without a power cycle the drive holds the password but stays unlocked, which is the case
        // for "unlock of a drive not locked".
        if (locked) ctl({"power-cycle", "/dev/sda"});
    }

    // guard false leaves out kGuard, for the cases that have to be refused before anything is
    // sent.
    std::vector<std::string> firmware(const char* which, bool guard = true) {
        std::vector<std::string> args = {"firmware", which, "/dev/sda", image_, "--config", config_};
        if (guard) args.push_back(kGuard);
        return args;
    }
    std::vector<std::string> security(const char* which, bool guard = true) {
        std::vector<std::string> args = {"security", which, "/dev/sda", "--password-file", password_};
        if (guard) args.push_back(kGuard);
        return args;
    }

    std::string image_, config_, password_;
};

// Runs each case twice, as text and then as JSON. The setup repeats before each run because the
// first run changes the drive, for example by removing its password.
TEST_F(ServiceFlowReports, TextSaysHowTheRunEndedAndItsErrorIsTheDocuments) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::vector<std::string> args;
        // The exit status that both the text run and the JSON run have to return.
        int status;
        // How standard output ends, after the library's progress; "" for nothing at all, "*" for any.
        std::string out;
        std::vector<std::string> out_has;    // when out is "*"
        std::vector<std::string> out_lacks;  // when out is "*"
        std::string err_has;                 // in the error line; empty: no error line
    } cases[] = {
        {"download done", [&] { reset_machine(); }, firmware("download"), 0, "firmware download: done\n", {}, {}, ""},
        {"update done", [&] { reset_machine(); }, firmware("update"), 0, "firmware update: done\n", {}, {}, ""},
        {"reinit done, the drive back at its node",
         [&] { reset_machine(); },
         firmware("reinit"),
         0,
         "firmware reinit: done\n",
         {},
         {},
         ""},
        {"reinit done, the drive back at another node",
         [&] {
             // A second drive and a reappear setting, so that after the reinit the target answers
             // at /dev/sdd and the text report has to name that node.
             reset_machine();
             ctl({"add", "/dev/sdb", "sata"});
             ctl({"set", "/dev/sdb", "serial=TRVOTHER000000000007"});
             ctl({"set", "/dev/sda", "reappear=/dev/sdd"});
         },
         firmware("reinit"),
         0,
         "firmware reinit: done\n/dev/sda now answers at /dev/sdd\n",
         {},
         {},
         ""},
        {"update without the guard",
         [&] { reset_machine(); },
         firmware("update", false),
         5,
         "*",
         {"Serial:    TRV2026A00001234",
          "This would: update the controller's firmware from " + image_ + " and rewrite its info block\n"},
         {"done"},
         "refusing to change /dev/sda without --yes-i-know-what-i-am-doing; nothing was sent"},
        {"download refused by the kernel",
         [&] {
             reset_machine();
             // The kernel refuses the second command the drive would get. The run must then fail
             // with status 1 and never print "done".
             ctl({"set", "/dev/sda", "refuse-at=2"});
         },
         firmware("download"),
         1,
         "*",
         {},
         {"done"},
         "firmware download failed on /dev/sda (library result "},
        {"download on an NVMe device",
         [&] { reset_machine(); },
         {"firmware", "download", "/dev/nvme0", image_, "--config", config_, kGuard},
         2,
         "",
         {},
         {},
         "firmware download works on SATA drives; /dev/nvme0 is an NVMe device"},
        {"unlock of a drive not locked",
         [&] { hold_password(false); },
         security("unlock"),
         0,
         "/dev/sda is not locked; nothing was sent\n",
         {},
         {},
         ""},
        {"disable of a drive without a password",
         [&] { reset_machine(); },
         security("disable"),
         0,
         "/dev/sda holds no password; nothing was sent\n",
         {},
         {},
         ""},
        {"unlock done",
         [&] { hold_password(true); },
         security("unlock"),
         0,
         "/dev/sda: unlocked until its next power cycle\n",
         {},
         {},
         ""},
        {"disable done",
         [&] { hold_password(true); },
         security("disable"),
         0,
         "/dev/sda: password removed; the drive no longer locks at power-on\n",
         {},
         {},
         ""},
        {"disable without the guard",
         [&] { hold_password(true); },
         security("disable", false),
         5,
         "*",
         {"Serial:    TRV2026A00001234",
          "This would: remove the drive's password with the user password "
          "(unlocking it first): a wrong password counts against the drive's five "
          "attempts\n"},
         {"password removed"},
         "refusing to change /dev/sda without --yes-i-know-what-i-am-doing; nothing was sent"},
        {"unlock of a frozen drive",
         [&] {
             hold_password(true);
             ctl({"set", "/dev/sda", "frozen=1"});
         },
         security("unlock"),
         1,
         "",
         {},
         {},
         "/dev/sda is frozen"},
        {"unlock with a wrong password",
         [&] {
             hold_password(true);
             ctl({"set", "/dev/sda", "password=6E6F742D6974"});  // "not-it"
             ctl({"power-cycle", "/dev/sda"});
         },
         security("unlock"),
         1,
         "",
         {},
         {},
         "security unlock failed: SECURITY UNLOCK: "},
    };
    for (const Case& c : cases) {
        c.setup();
        ProcessResult text = service(c.args);
        EXPECT_EQ(text.status, c.status) << c.what << "\n" << text.out << text.err;
        // An empty out means standard output has to be empty, progress included.
        if (c.out.empty()) {
            EXPECT_EQ(text.out, "") << c.what;
        } else if (c.out != "*") {
            // EXPECT_GE does not stop the test, so std::min keeps substr's start in range when the
            // output is shorter than expected. For example, a 10-byte output against 24 expected
            // bytes compares all 10 bytes and fails without throwing.
            EXPECT_GE(text.out.size(), c.out.size()) << c.what << text.out;
            EXPECT_EQ(text.out.substr(text.out.size() - std::min(text.out.size(), c.out.size())), c.out)
                << c.what << text.out;
        }
        // out_has and out_lacks are checked for every case, but only the "*" cases fill them.
        for (const std::string& has : c.out_has) EXPECT_NE(text.out.find(has), std::string::npos) << c.what << text.out;
        for (const std::string& lacks : c.out_lacks)
            EXPECT_EQ(text.out.find(lacks), std::string::npos) << c.what << text.out;

        // The setup runs again so that the JSON run starts from the same drive state as the text
        // run.
        c.setup();
        int status = -1;
        json doc = service_json(c.args, &status);
        EXPECT_EQ(status, c.status) << c.what << doc.dump();
        // When no error is expected, the text run's standard error must be empty and the document
        // must have no "error" member.
        if (c.err_has.empty()) {
            EXPECT_EQ(text.err, "") << c.what;
            EXPECT_FALSE(doc.contains("error")) << c.what << doc.dump();
            continue;
        }
        EXPECT_NE(text.err.find(c.err_has), std::string::npos) << c.what << text.err;
        // The text run's whole standard error has to be the prefix, the JSON document's error and
        // a newline, so the two runs report the same message word for word.
        EXPECT_EQ(text.err, "morrowkeep-service: " + doc.value("error", "?") + "\n") << c.what;
    }
}

}  // namespace
