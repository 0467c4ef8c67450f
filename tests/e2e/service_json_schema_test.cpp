// SPDX-License-Identifier: Apache-2.0
// The schema check itself: a document the service printed passes, and the same document with a
// required field taken out, a field of the wrong type, an error on a run that succeeded, or a
// command without a schema fails, each named by its test, its command line and the path in it.
#include <functional>

#include "json_documents.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

TEST_F(ServiceSim, TheSchemaCheckFailsADocumentThatLostARequiredField) {
    json identify = service_json({"identify", "/dev/sda", "/dev/nvme0"});
    json scan = service_json({"scan"});
    json usage = service_json({"identify", "--no-such-option"});
    ASSERT_FALSE(identify.is_discarded() || scan.is_discarded() || usage.is_discarded());
    struct Case {
        const char* what;
        const json* base;
        std::function<void(json&)> change;
        const char* said;  // in the check's report; "" for a document that passes
    } cases[] = {
        {"identify-as-printed", &identify, [](json&) {}, ""},
        {"scan-as-printed", &scan, [](json&) {}, ""},
        {"usage-as-printed", &usage, [](json&) {}, ""},
        {"no-version-block", &identify, [](json& d) { d.erase("morrowkeep_version"); },
         "at (the document): 'morrowkeep_version' is a required property"},
        {"no-messages", &scan, [](json& d) { d.erase("messages"); }, "'messages' is a required property"},
        {"no-model", &identify, [](json& d) { d["devices"][0].erase("model"); }, "at /devices/0: "},
        {"no-snapshot", &identify, [](json& d) { d["devices"][1].erase("snapshot"); }, "at /devices/1: "},
        {"a-drive-without-serial", &scan, [](json& d) { d["drives"][0].erase("serial"); },
         "at /drives/0: 'serial' is a required property"},
        {"severity-unknown", &scan,
         [](json& d) { d["messages"] = json::parse(R"([{"string":"x","severity":"fatal"}])"); },
         "at /messages/0/severity: "},
        {"argv-not-strings", &scan, [](json& d) { d["morrowkeep_version"]["argv"] = json::array({1}); },
         "at /morrowkeep_version/argv/0: 1 is not of type 'string'"},
        {"error-on-success", &scan, [](json& d) { d["error"] = "something"; }, "at (the document): "},
        {"no-error-on-failure", &usage, [](json& d) { d.erase("error"); }, "'error' is a required property"},
        {"a-command-without-schema", &scan, [](json& d) { d["command"] = "no-such-command"; },
         "no schema for the command 'no-such-command': add docs/schema/no-such-command.schema.json"},
    };
    TempDir folder;
    for (const Case& c : cases) {
        json doc = *c.base;
        c.change(doc);
        json entry = {{"test", c.what}, {"argv", {"morrowkeep-service", c.what}}, {"document", doc}};
        write_file(folder.path() + "/" + c.what + ".json", entry.dump());
    }
    std::string report;
    int status = validate_json_documents(folder.path(), &report);
    if (status == 77) GTEST_SKIP() << report;
    EXPECT_EQ(status, 1) << report;
    for (const Case& c : cases) {
        std::string named = std::string(c.what) + ": `morrowkeep-service " + c.what + "`: ";
        size_t at = report.find(named);
        if (!*c.said) {
            EXPECT_EQ(at, std::string::npos) << c.what << " should pass:\n" << report;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << c.what << " should fail:\n" << report;
        // The reasons follow the name, on lines of their own indented by two blanks.
        size_t end = report.find('\n', at);
        while (end != std::string::npos && report.compare(end + 1, 2, "  ") == 0) end = report.find('\n', end + 1);
        std::string own = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_NE(own.find(c.said), std::string::npos) << c.what << ":\n" << report;
    }
}

}  // namespace
