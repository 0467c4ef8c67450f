// SPDX-License-Identifier: Apache-2.0
// erase verify DEVICE --record FILE: the drive read back after an erasure, whole or a sample, and
// the record's verification completed; a record of another drive, of no erasure that leaves a
// pattern, or no record at all is refused with the record and the drive as they were.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "other_makers_fixture.h"

namespace {

using nlohmann::json;

// The fixture adds one counter and two helpers: `erased` runs an erasure to leave a record file,
// and `reads` filters a drive's log down to its read commands, which is how the tests tell whether
// verification actually touched the drive.
class ServiceEraseVerify : public ServiceSimOtherMakers {
protected:
    // The record an erasure left: `args` run with --record.
    std::string erased(const std::vector<std::string>& args, const std::vector<std::string>& keys,
                       const std::string& drive) {
        // Each call starts from a reset so keys and reads from an earlier case do not carry over;
        // /dev/sdb is added with its own serial so the refusal cases have a second SATA drive to
        // name.
        reset_all();
        ctl({"add", "/dev/sdb", "sata"});
        ctl({"set", "/dev/sdb", "serial=TRV2026A00007777"});
        // The two namespace sizes fix the expected sector counts: verifying /dev/nvme0n2 reads
        // 4,096 sectors and /dev/nvme0n1 reads 2,048.
        ctl({"set", "/dev/nvme0", "namespaces=2048,4096"});
        // Keys go only to `drive`, and only when some are given; with no keys the `drive` argument
        // has no effect.
        if (!keys.empty()) {
            std::vector<std::string> set = {"set", drive};
            set.insert(set.end(), keys.begin(), keys.end());
            ctl(set);
        }
        // The counter gives each call a fresh name, e.g. record-0.json then record-1.json, so the
        // second erasure in a case does not overwrite the record that was just verified.
        const std::string path = files_.path() + "/record-" + std::to_string(n_++) + ".json";
        std::vector<std::string> full = args;
        // Every erasure also gets the guard flag and --quiet, and the record path always comes
        // last.
        full.insert(full.end(), {kGuard, "--quiet", "--record", path});
        service(full);
        // This is only an EXPECT, so the path is returned even when no record was written; full[1]
        // is the erasure method, which names the failing run.
        EXPECT_TRUE(path_exists(path)) << full[1];
        return path;
    }
    // The lines of reads the drive's log holds.
    std::vector<std::string> reads(const std::string& drive) {
        std::vector<std::string> out;
        // rfind at position 0 is a prefix test, so only lines that begin with "read " count.
        for (const std::string& l : log(drive))
            if (l.rfind("read ", 0) == 0) out.push_back(l);
        return out;
    }
    // Shared with the given-text files of the refusal test, so those names do not collide with
    // record names either.
    int n_ = 0;
};

TEST_F(ServiceEraseVerify, ReadsTheDriveBackAndCompletesItsRecord) {
    const std::string password = file("password", "erase-me\n");
    struct Case {
        const char* what;
        std::vector<std::string> erase;  // run with --record first
        std::vector<std::string> keys;   // of `drive`, before the erasure
        std::string drive;
        std::vector<std::string> verify;  // after "erase verify"
        int status;
        const char* result;
        const char* pattern;
        uint64_t sectors_read, differing;
        const char* line;  // a line of the text
    };
    // Sample runs read 256 of the 2,048 sectors. Lost writes leave one sector that differs, the
    // first at sector 5, and that case exits with status 1. A timed-out security erase still reads
    // back 00h. A controller-wide format can be verified through namespace 1.
    const Case cases[] = {
        {"an overwrite run without --verify",
         {"erase", "overwrite", "/dev/sda"},
         {},
         "/dev/sda",
         {"/dev/sda"},
         0,
         "every sector read back as written",
         "FFh",
         2048,
         0,
         "verify: all 2,048 sectors read back FFh\n"},
        {"an overwrite whose writes were lost",
         {"erase", "overwrite", "/dev/sda"},
         {"lost-writes=5+1"},
         "/dev/sda",
         {"/dev/sda"},
         1,
         "sectors differ",
         "FFh",
         2048,
         1,
         "verify: 1 of the 2,048 sectors read differ from FFh, the first at sector 5\n"},
        {"a sample",
         {"erase", "overwrite", "/dev/sda"},
         {},
         "/dev/sda",
         {"/dev/sda", "--verify=sample"},
         0,
         "sample read back as written",
         "FFh",
         256,
         0,
         "verify: all 256 sectors read back FFh\n"},
        {"a security erase that timed out",
         {"erase", "secure", "/dev/sda", "--password-file", password},
         {"erase-seconds=300"},
         "/dev/sda",
         {"/dev/sda"},
         0,
         "every sector read back as written",
         "00h",
         2048,
         0,
         "verify: all 2,048 sectors read back 00h\n"},
        {"an NVMe namespace's format",
         {"erase", "secure", "/dev/nvme0n2"},
         {},
         "/dev/nvme0",
         {"/dev/nvme0n2"},
         0,
         "every sector read back as written",
         "00h",
         4096,
         0,
         "verify: all 4,096 sectors read back 00h\n"},
        {"a namespace of a controller's format",
         {"erase", "secure", "/dev/nvme0"},
         {},
         "/dev/nvme0",
         {"/dev/nvme0n1"},
         0,
         "every sector read back as written",
         "00h",
         2048,
         0,
         "verify: all 2,048 sectors read back 00h\n"},
    };
    for (const Case& c : cases) {
        // For the NVMe cases c.drive is the controller /dev/nvme0, so the keys are set there even
        // when a namespace is erased or verified.
        const std::string record = erased(c.erase, c.keys, c.drive);
        // With exceptions off, bad JSON parses to a discarded value, and the ASSERT stops the case
        // instead of the parse throwing.
        const json before = json::parse(read_file(record), nullptr, false);
        ASSERT_FALSE(before.is_discarded()) << c.what;
        std::vector<std::string> args = {"erase", "verify"};
        args.insert(args.end(), c.verify.begin(), c.verify.end());
        args.insert(args.end(), {"--record", record});
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, c.status) << c.what << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << r.out;
        EXPECT_NE(r.out.find("verify: the record " + record + " holds the verification\n"), std::string::npos)
            << c.what << r.out;
        // A nonempty list of reads shows that the result came from reading the drive, not only
        // from the record's contents.
        EXPECT_FALSE(reads(c.drive).empty()) << c.what;

        const json after = json::parse(read_file(record), nullptr, false);
        ASSERT_FALSE(after.is_discarded()) << c.what;
        const json& v = after["verification"];
        EXPECT_EQ(v["result"], c.result) << c.what;
        EXPECT_EQ(v["pattern"], c.pattern) << c.what;
        EXPECT_EQ(v["sectors_read"], c.sectors_read) << c.what;
        EXPECT_EQ(v["differing_sectors"], c.differing) << c.what;
        EXPECT_EQ(v["command"], "erase verify") << c.what;
        // The recorded device is the name given to verify, e.g. /dev/nvme0n1 in the
        // controller-format case, not the /dev/nvme0 that was erased.
        EXPECT_EQ(v["device"], c.verify[0]) << c.what;
        // All else as the erasure left it.
        json rest = after, rest_before = before;
        rest.erase("verification");
        rest_before.erase("verification");
        EXPECT_EQ(rest, rest_before) << c.what;
        // The rewritten record must keep permission bits 0600 exactly; the mask discards the
        // file-type bits.
        struct stat st;
        ASSERT_EQ(stat(record.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;

        // The document carries the completed record.
        const std::string again = erased(c.erase, c.keys, c.drive);
        // The last argument is the path after --record, so only the record changes between the two
        // runs.
        args.back() = again;
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what;
        // The document's record must equal the file as rewritten on disk, verification included.
        EXPECT_EQ(doc["record"], json::parse(read_file(again), nullptr, false)) << c.what;
        EXPECT_EQ(doc["verification"]["result"], c.result) << c.what;
        EXPECT_EQ(doc["device"]["serial"], before["drive"]["serial"]) << c.what;
        // Drives that were not verified must show only identification in their logs.
        for (const char* other : {"/dev/sdb", "/dev/sdc", "/dev/nvme1"})
            EXPECT_TRUE(only_identification(log(other))) << c.what << " " << other;
    }
}

TEST_F(ServiceEraseVerify, ARecordOfAnotherDriveOrOfNoPatternIsRefusedWithNothingRead) {
    struct Case {
        const char* what;
        std::vector<std::string> erase;   // run with --record first; empty: `record` as given
        std::string record;               // the record's text when `erase` is empty
        std::vector<std::string> verify;  // after "erase verify"; the record path follows
        int status;
        const char* error;
    };
    // A record of another drive or namespace, or of a cryptographic erase, exits with 6. Naming
    // the NVMe controller instead of a namespace exits with 2. Text that is not a record exits
    // with 6 as well.
    const Case cases[] = {
        {"another drive's record",
         {"erase", "overwrite", "/dev/sda"},
         "",
         {"/dev/sdb"},
         6,
         "the record is of the drive with serial TRV2026A00001234"},
        {"another maker's drive",
         {"erase", "overwrite", "/dev/sda"},
         "",
         {"/dev/sdd"},
         6,
         "the record is of the drive with serial TRV2026A00001234"},
        {"another namespace",
         {"erase", "secure", "/dev/nvme0n2"},
         "",
         {"/dev/nvme0n1"},
         6,
         "the record is of namespace 2 of that drive, and /dev/nvme0n1 is namespace 1"},
        {"the controller",
         {"erase", "secure", "/dev/nvme0n1"},
         "",
         {"/dev/nvme0"},
         2,
         "/dev/nvme0 is an NVMe controller: name the namespace the record is of, e.g. /dev/nvme0n1"},
        {"a cryptographic erase",
         {"erase", "crypto-scramble", "/dev/sda"},
         "",
         {"/dev/sda"},
         6,
         "a cryptographic erase (sanitize, crypto scramble) leaves no pattern to read back"},
        {"not JSON", {}, "{\"drive\": ", {"/dev/sda"}, 6, "is not an erasure record written by morrowkeep-service"},
        {"another program's JSON",
         {},
         "{\"drive\": {}, \"method\": \"overwrite\"}",
         {"/dev/sda"},
         6,
         "is not an erasure record written by morrowkeep-service"},
    };
    for (const Case& c : cases) {
        std::string record;
        // Given-text cases never run an erasure: the text is written straight to a file after a
        // reset.
        if (c.erase.empty()) {
            reset_all();
            ctl({"add", "/dev/sdb", "sata"});
            record = file("given-" + std::to_string(n_++) + ".json", c.record);
        } else {
            // c.erase[2] is the erased device; with no keys the drive argument is not applied.
            record = erased(c.erase, {}, c.erase[2].find("nvme") != std::string::npos ? "/dev/nvme0" : "/dev/sda");
        }
        // The text is kept so the record can be checked byte for byte after the refusal.
        const std::string text = read_file(record);
        std::vector<std::string> args = {"erase", "verify"};
        args.insert(args.end(), c.verify.begin(), c.verify.end());
        args.insert(args.end(), {"--record", record});
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what;
        // value() yields an empty string when "error" is absent, so the find fails instead of
        // throwing.
        EXPECT_NE(doc.value("error", "").find(c.error), std::string::npos) << c.what << doc.dump();
        EXPECT_EQ(read_file(record), text) << c.what << ": the record changed";
        EXPECT_FALSE(doc.contains("record")) << c.what;
        for (const char* drive : {"/dev/sda", "/dev/sdb", "/dev/sdd", "/dev/nvme0"}) {
            // Drives whose log cannot be fetched in this setup are skipped rather than failing the
            // check.
            if (ctl_result({"log", drive}).status != 0) continue;
            // Each refusal must happen before any sector is read.
            EXPECT_TRUE(reads(drive).empty()) << c.what << " " << drive;
        }
    }

    // No record, an empty name, a fifo and a folder: nothing hangs, nothing is read.
    reset_all();
    const std::string fifo = files_.path() + "/fifo";
    // A fifo with no writer would block a plain open for reading, so this case exits with 6 only
    // if the fifo is refused without being read.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Refusal {
        std::vector<std::string> args;
        int status;
    } refusals[] = {
        {{"erase", "verify", "/dev/sda"}, 2},
        {{"erase", "verify", "/dev/sda", "--record", ""}, 2},
        {{"erase", "verify", "/dev/sda", "--record", files_.path() + "/missing.json"}, 6},
        {{"erase", "verify", "/dev/sda", "--record", fifo}, 6},
        {{"erase", "verify", "/dev/sda", "--record", files_.path()}, 6},
    };
    for (const Refusal& f : refusals) {
        ProcessResult r = service(f.args);
        // args.back() names the path that was refused, or the device in the case with no --record.
        EXPECT_EQ(r.status, f.status) << f.args.back() << r.err;
        EXPECT_TRUE(reads("/dev/sda").empty());
    }
}

}  // namespace
