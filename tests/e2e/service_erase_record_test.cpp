// SPDX-License-Identifier: Apache-2.0
// --record FILE: a record of each erasure (drive identity, method and technique, tool and version,
// start and end, outcome, verification), written 0600 and atomically, the same in the JSON
// document, never holding the password; a path that cannot take it stops the erase before
// anything is sent.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using nlohmann::json;

class ServiceEraseRecord : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        password_ = file("password", "erase-me\n");
    }
    std::string password_;
};

TEST_F(ServiceEraseRecord, EachErasureLeavesItsRecord) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> keys;
        int status;
        const char* method;
        const char* technique;
        const char* outcome;
    } cases[] = {
        {{"erase", "secure", "/dev/sda", "--password-file", password_},
         {},
         0,
         "security-erase",
         "ATA security erase, normal",
         "erased"},
        {{"erase", "overwrite", "/dev/sda"}, {}, 0, "overwrite", "overwrite, every sector FFh", "erased"},
        {{"erase", "overwrite", "/dev/sda"},
         {"write-fail-at=3"},
         1,
         "overwrite",
         "overwrite, every sector FFh",
         "failed"},
        {{"erase", "crypto-scramble", "/dev/sda"}, {}, 0, "sanitize", "sanitize, crypto scramble", "erased"},
        {{"erase", "block-erase", "/dev/sda", "--no-wait"},
         {"block-erase-feature=1", "sanitize-seconds=60"},
         0,
         "sanitize",
         "sanitize, block erase",
         "started"},
        {{"erase", "secure", "/dev/sda", "--password-file", password_},
         {"erase-seconds=300"},
         1,
         "security-erase",
         "ATA security erase, normal",
         "failed"},
    };
    int i = 0;
    for (const Case& c : cases) {
        ctl({"reset"});
        if (!c.keys.empty()) {
            std::vector<std::string> set = {"set", "/dev/sda"};
            set.insert(set.end(), c.keys.begin(), c.keys.end());
            ctl(set);
        }
        std::string path = files_.path() + "/record-" + std::to_string(i++) + ".json";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {kGuard, "--quiet", "--record", path});
        int status = -1;
        json doc = service_json(args, &status);
        std::string what = c.args[1] + " " + (c.keys.empty() ? "" : c.keys[0]);
        EXPECT_EQ(status, c.status) << what << doc.dump();
        std::string text = read_file(path);
        json record = json::parse(text, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << what << text;
        EXPECT_EQ(record, doc["record"]) << what;
        EXPECT_EQ(record["method"], c.method) << what;
        EXPECT_EQ(record["technique"], c.technique) << what;
        EXPECT_EQ(record["outcome"], c.outcome) << what;
        EXPECT_EQ(record["exit_status"], c.status) << what;
        EXPECT_EQ(record["tool"], "morrowkeep-service");
        EXPECT_EQ(record["tool_version"], MK_PROJECT_VERSION) << "the version --version gives";
        EXPECT_EQ(record["drive"]["serial"], "TRV2026A00001234");
        EXPECT_EQ(record["drive"]["model"], "Tarvik SSD TS512");
        EXPECT_EQ(record["drive"]["capacity_bytes"], 1048576);
        EXPECT_EQ(record["start"], "2024-05-03T09:07:06Z");
        EXPECT_GE(record["end"].get<std::string>(), record["start"].get<std::string>());
        EXPECT_EQ(record["verification"]["method"], "none");
        EXPECT_EQ(text.find("erase-me"), std::string::npos) << what;
        EXPECT_EQ(text.find("65726173652D6D65"), std::string::npos) << what;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << what;
    }
    // No temporary file is left beside the records.
    DIR* dir = opendir(files_.path().c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        EXPECT_TRUE(name == "." || name == ".." || name[0] != '.') << name;
    }
    closedir(dir);
}

TEST_F(ServiceEraseRecord, ARecordThatCannotBeMadeStopsTheEraseBeforeAnythingIsSent) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"erase", "secure", "/dev/sda", "--password-file", password_},
             {"erase", "overwrite", "/dev/sda"},
             {"erase", "crypto-scramble", "/dev/sda"},
         }) {
        ctl({"reset"});
        std::vector<std::string> full = args;
        full.insert(full.end(), {kGuard, "--record", files_.path() + "/missing/record.json"});
        int status = -1;
        json doc = service_json(full, &status);
        EXPECT_EQ(status, 6) << args[1];
        EXPECT_NE(doc.value("error", "").find("cannot make the record"), std::string::npos) << doc.dump();
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << args[1];
        EXPECT_EQ(shown("/dev/sda", "writes"), "0");
    }
}

}  // namespace
