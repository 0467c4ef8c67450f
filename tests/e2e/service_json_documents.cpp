// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "json_documents.h"
#include "support/files.h"
#include "support/process.h"

namespace {

// Where the documents go: the folder ctest names (its last test validates them), else a folder
// of this run's own, validated when the run ends.
class JsonDocuments : public ::testing::Environment {
public:
    // Uses the folder named by MK_JSON_DOCUMENTS_DIR when it is set and non-empty, leaving own_
    // null so TearDown skips validation; otherwise makes a temporary folder that this run
    // validates itself.
    void SetUp() override {
        const char* shared = std::getenv("MK_JSON_DOCUMENTS_DIR");
        if (shared && *shared) {
            folder_ = shared;
            return;
        }
        own_ = std::make_unique<TempDir>();
        folder_ = own_->path();
    }
    void TearDown() override {
        if (!own_) return;
        std::string report;
        int status = validate_json_documents(folder_, &report);
        // A status of 77 is treated as "not validated": the report is printed and the run does not
        // fail.
        if (status == 77)
            std::printf("JSON documents not validated: %s", report.c_str());
        else
            EXPECT_EQ(status, 0) << "JSON documents that do not match their schema:\n" << report;
        own_.reset();
    }
    const std::string& folder() const { return folder_; }

private:
    std::unique_ptr<TempDir> own_;
    std::string folder_;
};

// Registered during static initialisation; gtest owns the environment, so this pointer is only
// borrowed.
JsonDocuments* g_documents = static_cast<JsonDocuments*>(::testing::AddGlobalTestEnvironment(new JsonDocuments));

}  // namespace

void record_json_document(const std::vector<std::string>& args, const std::string& out) {
    nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
    // Records nothing for output that is not a JSON object, or while the folder is still empty
    // before SetUp.
    if (doc.is_discarded() || !doc.is_object() || g_documents->folder().empty()) return;
    static int count = 0;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    nlohmann::json entry = {{"test", test ? std::string(test->test_suite_name()) + "." + test->name() : "?"},
                            {"argv", args},
                            {"document", doc}};
    // Process id plus a counter, e.g. "4242-3.json", keeps runs that share one folder from
    // overwriting each other.
    std::string path = g_documents->folder() + "/" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".json";
    // The replace handler turns bytes that are not UTF-8 into U+FFFD, so dump does not throw.
    write_file(path, entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

int validate_json_documents(const std::string& folder, std::string* report) {
    ProcessResult r = run_process(
        {MK_SOURCE_DIR "/tests/schema/validate_documents.py", MK_SOURCE_DIR "/docs/schema", folder}, {});
    *report = r.out + r.err;
    return r.status;
}
