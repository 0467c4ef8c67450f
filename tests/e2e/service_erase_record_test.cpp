// SPDX-License-Identifier: Apache-2.0
// --record FILE: a record of each erasure (drive identity, method and technique, tool and version,
// start and end, outcome, verification), written 0600 and atomically, the same in the JSON
// document, never holding the password; a path that cannot take it stops the erase before
// anything is sent.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/erase_record.h"
#include "service/exit_status.h"
#include "service/output.h"
#include "other_makers_fixture.h"
#include "sys/file_replace.h"

namespace {

using nlohmann::json;

// Adds a password file, written during set-up, to the fixture for other makers' drives, for the
// secure-erase commands.
class ServiceEraseRecord : public ServiceSimOtherMakers {
protected:
    void SetUp() override {
        ServiceSimOtherMakers::SetUp();
        password_ = file("password", "erase-me\n");
    }
    std::string password_;
};

// What a record path is before the run: made by `make` in the test's folder.
struct RecordTarget {
    const char* what;
    // Returns false when the node cannot be made. The test then records a failure for that target
    // and moves on.
    std::function<bool(const std::string& path)> make;  // false: cannot be made here (not root)
    int status;
    const char* error;  // part of the error text
    // Zero marks the empty-name case, where no path is made and nothing is checked on disk
    // afterwards.
    mode_t kind;        // S_IFCHR, S_IFIFO, S_IFDIR: what must still be there afterwards; 0: nothing
};

// Each kind of target is tried with each of four commands across two drives. Non-regular targets
// exit 6 and an empty name exits 2. In every run the JSON has no record and /dev/sda shows zero
// writes.
TEST_F(ServiceEraseRecord, ATargetThatIsNoRegularFileStopsTheEraseBeforeAnythingIsSent) {
    const RecordTarget targets[] = {
        {"a character device node",
         [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, 6,
         "is not a regular file; nothing was sent", S_IFCHR},
        {"a fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, 6,
         "is not a regular file; nothing was sent", S_IFIFO},
        {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, 6,
         "is a folder; nothing was sent", S_IFDIR},
        {"an empty name", [](const std::string&) { return true; }, 2, "--record", 0},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"erase", "overwrite", "/dev/sda"},
        {"erase", "secure", "/dev/sda", "--password-file", password_},
        {"erase", "secure", "/dev/nvme0"},
        {"erase", "crypto-scramble", "/dev/sda"},
    };
    // The counter gives each made target its own file name across all runs.
    int n = 0;
    for (const RecordTarget& t : targets) {
        for (const std::vector<std::string>& command : commands) {
            reset_all();
            const std::string what = std::string(t.what) + ": " + command[1] + " " + command[2];
            // The empty-name case passes an empty string as the record path.
            std::string path = t.kind ? files_.path() + "/target-" + std::to_string(n++) : "";
            if (!t.make(path)) {
                ADD_FAILURE() << what << ": cannot make the target (" << std::strerror(errno) << ")";
                continue;
            }
            std::vector<std::string> args = command;
            args.insert(args.end(), {kGuard, "--record", path});
            int status = -1;
            json doc = service_json(args, &status);
            EXPECT_EQ(status, t.status) << what << doc.dump();
            // value() returns "" when "error" is missing, so the find then fails instead of
            // throwing.
            EXPECT_NE(doc.value("error", "").find(t.error), std::string::npos) << what << doc.dump();
            EXPECT_FALSE(doc.contains("record")) << what;
            // The command's own drive, /dev/sda or /dev/nvme0, is checked by only_identification
            // on its log.
            EXPECT_TRUE(only_identification(log(command[2]))) << what;
            EXPECT_EQ(shown("/dev/sda", "writes"), "0") << what;
            if (t.kind) {
                struct stat st;
                // lstat inspects the entry itself, so a target swapped for another kind of file is
                // seen.
                ASSERT_EQ(lstat(path.c_str(), &st), 0) << what;
                EXPECT_EQ(st.st_mode & S_IFMT, t.kind) << what << ": the target was replaced";
            }
        }
    }
    // Nothing was left beside the targets.
    DIR* dir = opendir(files_.path().c_str());
    ASSERT_NE(dir, nullptr);
    // Any name starting with a dot other than "." and ".." counts as a left-over file and fails
    // the test.
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        EXPECT_TRUE(name == "." || name == ".." || name[0] != '.') << name;
    }
    closedir(dir);
}

// Has fsync's signature but always fails with EIO. It is installed through file_flush so that
// writing the record fails.
int failing_flush(int) {
    errno = EIO;
    return -1;
}

// The run's end, in process: a record that cannot be written fails a run that had succeeded, and
// a failed run keeps its own status; the record written says the status the run ends with.
TEST(EraseRecordEnd, ARecordThatCannotBeWrittenFailsTheRun) {
    // A success whose record cannot be flushed ends with status 1. Statuses 1 and 4 are kept
    // whether or not the record is written.
    struct Case {
        const char* what;
        int (*flush)(int);
        int status;    // the erasure's
        int expected;  // the run's
        bool written;
    } cases[] = {
        {"written, a success", fsync, 0, 0, true},
        {"written, a failure", fsync, 1, 1, true},
        {"written, a drive in use", fsync, 4, 4, true},
        {"not written, a success", failing_flush, 0, 1, false},
        {"not written, a failure", failing_flush, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/record.json";
        auto record = std::make_shared<ErasureRecord>();
        std::string error;
        // begin() must succeed before the run starts; its error text is shown if it does not.
        ASSERT_TRUE(record->begin(path, &error)) << error;
        int status;
        nlohmann::json doc;
        {
            Output out(false, "erase overwrite");
            out.doc()["device"] = {{"serial", "TRV2026A00001234"}};
            out.doc()["method"] = "overwrite";
            out.doc()["succeeded"] = c.status == 0;
            // file_flush is set back to fsync before the scope ends, so later cases and tests
            // flush normally.
            file_flush = c.flush;
            // The status from record_erasure goes through finish(). Both can change it, and the
            // final value is checked.
            status = record_erasure(record, "erase overwrite", c.status, 0, RecordSetting(), "", out);
            status = out.finish(status);
            file_flush = fsync;
            doc = out.doc();
        }
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(path_exists(path), c.written);
        if (c.written) {
            nlohmann::json written = nlohmann::json::parse(read_file(path), nullptr, false);
            // The record on disk holds the run's final status, and the same object as the
            // document's "record".
            EXPECT_EQ(written.value("exit_status", -1), c.expected);
            EXPECT_EQ(written, doc["record"]);
        } else {
            // Without a written record, the document's error names the path that could not be
            // written.
            EXPECT_NE(doc.value("error", "").find("cannot write the record " + path), std::string::npos) << doc.dump();
        }
        // The folder holds only the record when it is written, and nothing otherwise.
        EXPECT_EQ(folder_snapshot(dir.path()).size(), c.written ? 1u : 0u) << "a temporary file was left behind";
    }
}

// A signal at the run's end, in a child process: one that came before the record was written ends
// the run, and the record says so; one that comes after it never arrives. Either way the record and
// the way the process ended agree.
TEST(EraseRecordEnd, ASignalAtTheEndIsInTheRecordOrNotAtAll) {
    // The case table expects each signal raised before finish() to end the child with that signal
    // and to appear in the record as 128 plus the signal. It expects SIGHUP raised after finish()
    // to leave exit 0 and a record of success.
    struct Case {
        const char* what;
        int before;         // raised before the record is written (0: none)
        int after;          // raised after it is in place (0: none)
        int ended_by;       // the signal that ends the child, 0 when it exits
        int record_status;  // the record's exit_status
    } cases[] = {
        {"no signal", 0, 0, 0, 0},
        {"SIGTERM during the run", SIGTERM, 0, SIGTERM, 128 + SIGTERM},
        {"SIGINT during the run", SIGINT, 0, SIGINT, 128 + SIGINT},
        {"SIGHUP after the record", 0, SIGHUP, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/record.json";
        // Buffers are flushed before fork so pending output is not written by both processes.
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto record = std::make_shared<ErasureRecord>();
            std::string error;
            // If begin() fails the child exits 90, which the parent sees as an unexpected status.
            if (!record->begin(path, &error)) _exit(90);
            Output out(false, "erase overwrite");
            out.doc()["device"] = {{"serial", "TRV2026A00001234"}};
            out.doc()["method"] = "overwrite";
            out.doc()["succeeded"] = true;
            int status = record_erasure(record, "erase overwrite", 0, 0, RecordSetting(), "", out);
            if (c.before) raise(c.before);
            status = out.finish(status);
            if (c.after) raise(c.after);
            // _exit leaves the child without running exit handlers or flushing stdio again.
            _exit(status);
        }
        int wstatus = 0;
        ASSERT_EQ(waitpid(child, &wstatus, 0), child);
        if (c.ended_by) {
            // The status is printed as well, since an exit is unexpected in this case.
            ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exited " << WEXITSTATUS(wstatus);
            EXPECT_EQ(WTERMSIG(wstatus), c.ended_by);
        } else {
            ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
            EXPECT_EQ(WEXITSTATUS(wstatus), 0);
        }
        // In every case, including the signalled ones, a record must be on disk.
        json written = json::parse(read_file(path), nullptr, false);
        ASSERT_TRUE(written.is_object()) << "no record at " << path;
        EXPECT_EQ(written.value("exit_status", -1), c.record_status);
        EXPECT_EQ(written.value("outcome", ""), c.ended_by ? "failed" : "erased");
        if (c.ended_by) {
            EXPECT_NE(written.value("error", "").find("ended by a signal"), std::string::npos);
        }
        // Exactly one entry may remain, the record, with no temporary file beside it.
        EXPECT_EQ(folder_snapshot(dir.path()).size(), 1u) << "a temporary file was left behind";
    }
}

// Each method leaves a record equal to the document's "record", with its method, technique,
// outcome, status, tool, version, drive, times and "none" for verification. It is mode 0600 and
// holds no password text. A block erase run with --no-wait has outcome "started".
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
    // The counter gives each case its own record file.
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
        // The file and the document's "record" must be the same object.
        EXPECT_EQ(record, doc["record"]) << what;
        EXPECT_EQ(record["method"], c.method) << what;
        EXPECT_EQ(record["technique"], c.technique) << what;
        EXPECT_EQ(record["outcome"], c.outcome) << what;
        EXPECT_EQ(record["exit_status"], c.status) << what;
        EXPECT_EQ(record["tool"], "morrowkeep-service");
        // The version must be the project version macro.
        EXPECT_EQ(record["tool_version"], MK_PROJECT_VERSION) << "the version --version gives";
        EXPECT_EQ(record["drive"]["serial"], "TRV2026A00001234");
        EXPECT_EQ(record["drive"]["model"], "Tarvik SSD TS512");
        EXPECT_EQ(record["drive"]["capacity_bytes"], 1048576);
        EXPECT_EQ(record["start"], "2024-05-03T09:07:06Z");
        // Start and end are compared as text, which orders them by time only when both have the
        // same fixed-width form.
        EXPECT_GE(record["end"].get<std::string>(), record["start"].get<std::string>());
        EXPECT_EQ(record["verification"]["method"], "none");
        // The record must not contain the password read from the file.
        EXPECT_EQ(text.find("erase-me"), std::string::npos) << what;
        EXPECT_EQ(text.find("65726173652D6D65"), std::string::npos) << what;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Only the owner's read and write bits may be set.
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

// Each command is given a record path in a folder that does not exist. It must stop with status 6
// and "cannot make the record". /dev/sda must show zero writes and a log passing
// only_identification.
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
