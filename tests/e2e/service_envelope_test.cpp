// SPDX-License-Identifier: Apache-2.0
// What every JSON document carries around its command's own fields: the program's version and
// the command line it ran with, and the messages with their severity, the first error also as
// "error". Device names holding any byte keep the document valid JSON, and a password never
// reaches it.
#include "firmware_image_fixture.h"
#include "service/exit_status.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;
using namespace service_exit;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class ServiceEnvelope : public ServiceSim {
protected:
    // Runs with --json already among `args`; checks the envelope and returns the document.
    json envelope(const std::vector<std::string>& args, const std::string& what, ProcessResult* result = nullptr) {
        ProcessResult r = service(args);
        if (result) *result = r;
        json doc = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << what << ": " << r.out << r.err;
        if (doc.is_discarded()) return doc;
        EXPECT_EQ(doc.value("exit_status", -1), r.status) << what;
        EXPECT_EQ(doc.value("json_format_version", 0), 1) << what;
        const json& version = doc["morrowkeep_version"];
        EXPECT_EQ(version.value("version", ""), MK_PROJECT_VERSION) << what;
        EXPECT_TRUE(version["argv"].is_array()) << what << doc.dump();
        if (version["argv"].size() != args.size() + 1) {
            ADD_FAILURE() << what << ": argv " << version["argv"].dump();
        } else {
            // Arguments that are UTF-8 come back as given; the others are checked by the caller.
            for (size_t i = 0; i < args.size(); ++i) {
                std::string dumped = json(args[i]).dump(-1, ' ', false, json::error_handler_t::replace);
                if (dumped.find(kReplacement) == std::string::npos) {
                    EXPECT_EQ(version["argv"][i + 1], args[i]) << what;
                }
            }
        }

        // Messages: each a string and a known severity; the first error is the document's "error",
        // and there is one exactly when the run failed.
        EXPECT_TRUE(doc["messages"].is_array()) << what << doc.dump();
        std::string first_error;
        for (const json& m : doc["messages"]) {
            std::string severity = m.value("severity", "");
            EXPECT_TRUE(severity == "information" || severity == "warning" || severity == "error") << what << m;
            EXPECT_TRUE(m["string"].is_string() && !m["string"].get<std::string>().empty()) << what << m;
            if (severity == "error" && first_error.empty()) first_error = m.value("string", "");
        }
        EXPECT_EQ(doc.contains("error"), r.status != kExitOk) << what << doc.dump();
        EXPECT_EQ(doc.value("error", ""), first_error) << what << doc.dump();
        return doc;
    }

    // The severities of the document's messages, in order.
    static std::vector<std::string> severities(const json& doc) {
        std::vector<std::string> out;
        for (const json& m : doc["messages"]) out.push_back(m.value("severity", ""));
        return out;
    }
};

TEST_F(ServiceEnvelope, EveryDocumentCarriesTheVersionTheCommandLineAndTheMessages) {
    std::vector<uint8_t> bytes = fwtest::build_image(fwtest::ImageShape{});
    std::string image = file("image.bin", std::string(bytes.begin(), bytes.end()));
    std::string loose_config = file("service.conf", full_config() + "[firmware]\nno-such-key=1\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> severities;
        const char* error;  // part of the document's "error"; "" for none
    } cases[] = {
        {"a report", {"identify", "/dev/sda", "/dev/nvme0", "--json"}, kExitOk, {}, ""},
        {"a device that is not there, then one that is",
         {"identify", "/dev/sdz", "/dev/sda", "--json"},
         kExitNoDevice,
         {"error"},
         "cannot open /dev/sdz"},
        {"two devices missing: the first error stays",
         {"status", "/dev/sdy", "/dev/sdz", "--json"},
         kExitNoDevice,
         {"error", "error"},
         "cannot open /dev/sdy"},
        {"a usage error",
         {"identify", "/dev/sda", "--no-such-option", "--json"},
         kExitUsage,
         {"error"},
         "no-such-option"},
        {"no command at all", {"--json"}, kExitUsage, {"error"}, "subcommand"},
        {"a guard refusal", {"erase", "overwrite", "/dev/sda", "--json"}, kExitGuard, {"error"}, kGuard},
        {"a setting the service does not read, then the missing guard",
         {"firmware", "update", "/dev/sda", image, "--config", loose_config, "--json"},
         kExitGuard,
         {"warning", "error"},
         kGuard},
        {"a device name holding bytes that are not UTF-8",
         {"identify", "/dev/sd\xff\xfe", "--json"},
         kExitNoDevice,
         {"error"},
         "cannot open /dev/sd"},
    };
    for (const Case& c : cases) {
        ProcessResult r;
        json doc = envelope(c.args, c.what, &r);
        if (doc.is_discarded()) continue;
        EXPECT_EQ(r.status, c.status) << c.what << r.err;
        EXPECT_EQ(severities(doc), c.severities) << c.what << doc.dump();
        EXPECT_NE(doc.value("error", "").find(c.error), std::string::npos) << c.what << doc.dump();
    }
    // The bytes that are not UTF-8 are replaced, in argv and in the message alike.
    json odd = envelope({"identify", "/dev/sd\xff\xfe", "--json"}, "odd bytes");
    EXPECT_EQ(odd["morrowkeep_version"]["argv"][2], "/dev/sd" + kReplacement + kReplacement);
    EXPECT_NE(odd.value("error", "").find("/dev/sd" + kReplacement), std::string::npos) << odd.dump();
}

TEST_F(ServiceEnvelope, ASecretReachesNeitherTheDocumentNorStandardError) {
    const std::string secret = "Pw-9f3e-never-shown";
    std::string password = file("password", secret + "\n");
    // An unlock signature that is no signature: refused, without being shown.
    std::string config = file("service.conf", "[vendor]\nunlock-key=" + secret + "\n");
    std::vector<uint8_t> bytes = fwtest::build_image(fwtest::ImageShape{});
    std::string image = file("image.bin", std::string(bytes.begin(), bytes.end()));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"an erase", {"erase", "secure", "/dev/sda", "--password-file", password, kGuard, "--json"}, kExitOk},
        {"an erase without its guard",
         {"erase", "secure", "/dev/sda", "--password-file", password, "--json"},
         kExitGuard},
        {"an unlock of an NVMe drive, which takes none",
         {"security", "unlock", "/dev/nvme0", "--password-file", password, kGuard, "--json"},
         kExitUsage},
        {"a configuration holding a bad unlock signature",
         {"firmware", "update", "/dev/sda", image, "--config", config, kGuard, "--json"},
         kExitConfig},
    };
    for (const Case& c : cases) {
        ctl({"reset"});
        ProcessResult r;
        json doc = envelope(c.args, c.what, &r);
        EXPECT_EQ(r.status, c.status) << c.what << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << c.what << r.out;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << c.what << r.err;
    }
}

}  // namespace
