// SPDX-License-Identifier: Apache-2.0
// Erasing NVMe drives: erase secure as Format NVM (user data or cryptographic erase) on a
// namespace or the controller, reaching every namespace where FNA says a format does, each of them
// free first; erase sanitize (block, crypto, overwrite) as SANICAP offers it, polled through the
// Sanitize Status log to its end; --no-wait and erase status; refusals before anything is sent;
// the record; a fault at any command never a success; bystanders untouched.
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using nlohmann::json;

// Joins the arguments with a space after each, trailing one included, so failure messages show the
// command line and a suffix can be appended directly, as the busy test does with the namespace
// uses.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

// /dev/nvme0: two namespaces (nvme0n1, nvme0n2) holding data.
class ServiceEraseNvme : public ServiceSim {
protected:
    // Every test starts from a controller with two namespaces; the sizes given here are the 2,048
    // and 4,096 sectors that the verify test's messages count.
    void SetUp() override {
        ServiceSim::SetUp();
        ctl({"set", "/dev/nvme0", "namespaces=2048,4096"});
    }
    // Rebuilds the machine for one case. The reset also drops the namespaces, so they are set
    // again before the case's own keys are applied on top. Keys are applied in a separate "set"
    // only when there are any, so an empty case sends no bare "set /dev/nvme0".
    void fresh(const std::vector<std::string>& keys) {
        reset_machine();
        ctl({"set", "/dev/nvme0", "namespaces=2048,4096"});
        std::vector<std::string> set = {"set", "/dev/nvme0"};
        set.insert(set.end(), keys.begin(), keys.end());
        // For example, {"fna=4"} becomes "set /dev/nvme0 fna=4", applied after the namespaces so
        // it changes only the capability.
        if (!keys.empty()) ctl(set);
    }
    // The admin commands of that opcode the controller received, as its log shows them.
    std::vector<std::string> sent(const std::string& opcode) {
        // Filters the controller's log in order, so index i of the result is the i-th command of
        // that opcode. Callers use "80" for Format NVM and "02" for Get Log Page.
        std::vector<std::string> out;
        // The match needs "opcode=XX " with its trailing space, so "02" picks only lines whose
        // opcode field is exactly 02 and not one that merely begins with those digits.
        for (const std::string& l : log("/dev/nvme0"))
            if (l.find("opcode=" + opcode + " ") != std::string::npos) out.push_back(l);
        return out;
    }
};

// Format NVM's cdw10 is checked as logged. Per the NVMe standard, bits 11:9 hold the secure erase
// setting and the low bits hold the LBA format, so 00000200 is a user data erase in format 0,
// 00000201 is the same in format 1 (flbas=1), and 00000400 is a cryptographic erase. nsid
// 4294967295 is FFFFFFFFh, which addresses every namespace.
TEST_F(ServiceEraseNvme, SecureEraseFormatsWhatTheControllerSaysItReaches) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::vector<std::string> args;  // after "erase secure"
        int status;
        const char* data;                  // namespace-data afterwards
        std::vector<std::string> formats;  // the Format NVM commands' nsid and cdw10, as logged
        const char* says;                  // in the text or the error
    };
    // FNA bits as the cases use them: bit 0 makes a format reach all namespaces, bit 1 makes a
    // secure erase reach all of them, and bit 2 offers cryptographic erase. So fna=3 has bits 0
    // and 1 but not 2, and --crypto is refused.
    const Case cases[] = {
        {"a namespace",
         {},
         {"/dev/nvme0n1"},
         0,
         "zero,data",
         {"nsid=1 cdw10=00000200"},
         "NVMe format (user data erase): done; namespace 1 of /dev/nvme0n1 erased"},
        {"the second namespace, by its own format",
         {"flbas=1"},
         {"/dev/nvme0n2"},
         0,
         "data,zero",
         {"nsid=2 cdw10=00000201"},
         "namespace 2 of /dev/nvme0n2 erased"},
        {"cryptographic erase",
         {"fna=4"},
         {"/dev/nvme0n2", "--crypto"},
         0,
         "data,noise",
         {"nsid=2 cdw10=00000400"},
         "NVMe format (cryptographic erase): done"},
        {"the controller: all at once",
         {},
         {"/dev/nvme0"},
         0,
         "zero,zero",
         {"nsid=4294967295 cdw10=00000200"},
         "this erases namespaces 1, 2: every namespace of the controller"},
        {"FNA bit 0: a namespace's format formats all",
         {"fna=1"},
         {"/dev/nvme0n2"},
         0,
         "zero,zero",
         {"nsid=2 cdw10=00000200"},
         "this erases namespaces 1, 2: the controller formats all namespaces together"},
        {"FNA bit 1: a secure erase reaches all",
         {"fna=2"},
         {"/dev/nvme0n1"},
         0,
         "zero,zero",
         {"nsid=1 cdw10=00000200"},
         "secure erase reaches all namespaces together (FNA bit 1)"},
        {"no cryptographic erase offered",
         {"fna=3"},
         {"/dev/nvme0n1", "--crypto"},
         1,
         "data",
         {},
         "does not offer a cryptographic erase (Identify Controller FNA bit 2 is clear); nothing was sent"},
        {"the controller rejects it",
         {"fail=format-nvm"},
         {"/dev/nvme0n1"},
         1,
         "data",
         {"nsid=1 cdw10=00000200"},
         "NVMe format (user data erase) failed: Format NVM: the drive rejected the command (NVMe status 0x4002: "
         "Invalid Field in Command)"},
        {"a password file is for SATA",
         {},
         {"/dev/nvme0n1", "--password-file", "/nonexistent"},
         2,
         "data",
         {},
         "takes no --password-file"},
    };
    // Each case is a fresh machine with the guard appended, so no case sees the state an earlier
    // one left behind.
    for (const Case& c : cases) {
        fresh(c.keys);
        std::vector<std::string> args = {"erase", "secure"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(kGuard);
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        // stdout and stderr are searched together: a success reports on stdout and a refusal on
        // stderr, and the cases mix both.
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.what << "\n" << r.out << r.err;
        // namespace-data lists each namespace's content in order. A single "data" is what the
        // refused and rejected cases expect, where nothing was written.
        EXPECT_EQ(shown("/dev/nvme0", "namespace-data"), c.data) << c.what;
        std::vector<std::string> formats = sent("80");
        // ASSERT rather than EXPECT: with a different count, the index loop below would read past
        // the case's list.
        ASSERT_EQ(formats.size(), c.formats.size()) << c.what << ctl({"log", "/dev/nvme0"});
        for (size_t i = 0; i < formats.size(); ++i)
            EXPECT_NE(formats[i].find(c.formats[i]), std::string::npos) << c.what << ": " << formats[i];
        // When no format was expected, the controller may have received identification commands
        // only; anything else would mean a refused erase still touched the drive.
        if (c.formats.empty()) {
            EXPECT_TRUE(only_identification(log("/dev/nvme0"))) << c.what;
        }
    }
}

// Every namespace a format or a sanitize reaches must be free: one in use anywhere stops it, named,
// before anything is sent; a format of one namespace alone minds only that one.
TEST_F(ServiceEraseNvme, EveryNamespaceReachedMustBeFree) {
    // uses sets namespace-use for nvme0n1,nvme0n2 in order, and fna selects which namespaces a
    // format reaches.
    struct Case {
        const char* uses;
        const char* fna;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 4 is the busy refusal. With fna=0, a format of nvme0n2 ignores a mounted nvme0n1.
    // With fna=1 the same format reaches nvme0n1 and is refused, naming it. A sanitize always
    // reaches both namespaces.
    const Case cases[] = {
        {"mounted,free", "0", {"erase", "secure", "/dev/nvme0n1"}, 4, "/dev/nvme0n1 is"},
        {"mounted,free", "0", {"erase", "secure", "/dev/nvme0n2"}, 0, ""},
        {"mounted,free", "1", {"erase", "secure", "/dev/nvme0n2"}, 4, "/dev/nvme0n1 is mounted on /mnt/nvme0n1"},
        {"free,swap", "2", {"erase", "secure", "/dev/nvme0n1"}, 4, "/dev/nvme0n2 is swap"},
        {"free,held", "0", {"erase", "secure", "/dev/nvme0"}, 4, "/dev/nvme0n2 is held by dm-1"},
        {"loop,free", "0", {"erase", "secure", "/dev/nvme0n1"}, 4, "/dev/nvme0n1 is the backing of /dev/loop1"},
        {"free,loop",
         "0",
         {"erase", "sanitize", "/dev/nvme0", "--action", "block"},
         4,
         "/dev/nvme0n2 is the backing of /dev/loop1"},
        {"free,mounted",
         "0",
         {"erase", "sanitize", "/dev/nvme0", "--action", "block"},
         4,
         "/dev/nvme0n2 is mounted on /mnt/nvme0n2"},
        {"free,free", "0", {"erase", "sanitize", "/dev/nvme0", "--action", "block"}, 0, ""},
    };
    for (const Case& c : cases) {
        // sanicap=2 offers the sanitize block erase, so the sanitize cases can only be stopped by
        // a namespace in use, never by the capability.
        fresh({std::string("namespace-use=") + c.uses, std::string("fna=") + c.fna, "sanicap=2"});
        std::vector<std::string> args = c.args;
        args.push_back(kGuard);
        int status = -1;
        json doc = service_json(args, &status);
        // The case label joins the arguments, the uses and the fna, so a failure identifies which
        // of the rows with equal commands went wrong.
        std::string what = joined(args) + c.uses + " fna=" + c.fna;
        EXPECT_EQ(status, c.status) << what << doc.dump();
        // A busy refusal must name the namespace, send nothing beyond identification, and leave
        // the data untouched. Any other expected status here is 0 and must report success.
        if (c.status == 4) {
            EXPECT_NE(doc.value("error", "").find(c.says), std::string::npos) << what << doc.dump();
            EXPECT_TRUE(only_identification(log("/dev/nvme0"))) << what << ctl({"log", "/dev/nvme0"});
            EXPECT_EQ(shown("/dev/nvme0", "namespace-data"), "data") << what;
        } else {
            EXPECT_EQ(doc.value("succeeded", false), true) << what << doc.dump();
        }
    }
}

// SANICAP bits as the cases use them: 1 offers crypto erase, 2 block erase, 4 overwrite. sanicap=5
// offers crypto and overwrite but no block erase, so --action block is refused. With no keys no
// sanitize is offered at all.
TEST_F(ServiceEraseNvme, SanitizeRunsToCompletionAsSanicapOffersIt) {
    struct Case {
        const char* action;
        std::vector<std::string> keys;
        int status;
        const char* data;
        const char* state;
        const char* says;
    };
    // The sanitize-fails case still leaves "zero,zero": the erase ran but the log reports failure,
    // so the exit status is 1 although data changed. The fail=sanitize case is rejected at the
    // command, so data stays.
    const Case cases[] = {
        {"block",
         {"sanicap=2", "sanitize-seconds=600"},
         0,
         "zero,zero",
         "completed",
         "sanitize block erase: done; the controller reports the sanitize completed without error"},
        {"crypto", {"sanicap=1", "sanitize-seconds=0"}, 0, "noise,noise", "completed", "sanitize crypto erase: done"},
        {"overwrite",
         {"sanicap=4", "sanitize-seconds=60"},
         0,
         "pattern-00000000,pattern-00000000",
         "completed",
         "sanitize overwrite: done"},
        {"block",
         {"sanicap=5"},
         1,
         "data",
         nullptr,
         "does not offer a sanitize block erase (Identify Controller SANICAP lacks it); nothing was sent"},
        {"crypto",
         {},
         1,
         "data",
         nullptr,
         "does not offer a sanitize crypto erase (Identify Controller SANICAP offers no sanitize); nothing was sent"},
        {"block",
         {"sanicap=2", "sanitize-seconds=600", "sanitize-fails=1"},
         1,
         "zero,zero",
         "failed",
         "sanitize block erase failed: the controller reports the sanitize failed"},
        {"crypto",
         {"sanicap=1", "fail=sanitize"},
         1,
         "data",
         nullptr,
         "sanitize crypto erase failed: Sanitize: the drive rejected the command (NVMe status 0x4002"},
    };
    for (const Case& c : cases) {
        fresh(c.keys);
        ProcessResult r = service({"erase", "sanitize", "/dev/nvme0", "--action", c.action, kGuard});
        // keys.back() on an empty key list is avoided by the ternary; this case label shows the
        // last key as a hint.
        std::string what = std::string(c.action) + " " + (c.keys.empty() ? "" : c.keys.back());
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << what << "\n" << r.out << r.err;
        EXPECT_EQ(shown("/dev/nvme0", "namespace-data"), c.data) << what;
        if (c.state) {
            EXPECT_EQ(shown("/dev/nvme0", "sanitize-state"), c.state) << what;
        }
        // Only refusals made before sending anything check the log. A case with a state, or a
        // rejected command, sent commands by design.
        if (!c.state && std::string(c.says).find("nothing was sent") != std::string::npos) {
            EXPECT_TRUE(only_identification(log("/dev/nvme0"))) << what;
        }
        // Polled through the whole run: one look every 5 s of virtual time.
        if (c.status == 0 && c.keys.back() == "sanitize-seconds=600") {
            EXPECT_GE(sent("02").size(), 100u) << what;
        }
    }
}

// A namespace, a SATA drive's overwrite, a guard missing: refused before anything is sent. On SATA
// the crypto and block actions are the ATA sanitize of the same technique.
TEST_F(ServiceEraseNvme, SanitizeRefusalsAndTheSataForm) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Exit 2 is a usage refusal and 5 a missing guard. The guard refusal for a format also prints
    // what the command would have done.
    const Case cases[] = {
        {{"erase", "sanitize", "/dev/nvme0n1", "--action", "block", kGuard},
         2,
         "/dev/nvme0n1 is an NVMe namespace; a sanitize reaches every namespace of the controller: name /dev/nvme0"},
        {{"erase", "sanitize", "/dev/sda", "--action", "overwrite", kGuard},
         2,
         "erase sanitize --action overwrite is for NVMe drives"},
        {{"erase", "sanitize", "/dev/nvme0", "--action", "block"}, 5, "without --yes-i-know-what-i-am-doing"},
        {{"erase", "secure", "/dev/nvme0n1"}, 5, "This would: Format NVM with a user data erase of namespace 1"},
        {{"erase", "sanitize", "/dev/nvme0", "--action", "wipe", kGuard}, 2, "--action"},
        {{"erase", "secure", "/dev/sda", "--crypto", kGuard}, 2, "--crypto is for NVMe drives"},
    };
    for (const Case& c : cases) {
        // sanicap=7 offers every sanitize action, so each refusal here comes from the arguments
        // alone, not from the drive's capabilities.
        fresh({"sanicap=7"});
        ProcessResult r = service(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << joined(c.args) << r.out << r.err;
        // Both the NVMe controller and the SATA drive are checked, since a refused SATA form must
        // not reach /dev/sda either.
        EXPECT_TRUE(only_identification(log("/dev/nvme0"))) << joined(c.args);
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << joined(c.args);
        EXPECT_EQ(shown("/dev/nvme0", "namespace-data"), "data");
    }
    // The SATA form of a crypto sanitize is an ATA sanitize: it must succeed, and the simulated
    // drive counts one crypto scramble.
    fresh({});
    int status = -1;
    json doc = service_json({"erase", "sanitize", "/dev/sda", "--action", "crypto", kGuard}, &status);
    EXPECT_EQ(status, 0) << doc.dump();
    EXPECT_EQ(shown("/dev/sda", "crypto-scrambles"), "1");
    EXPECT_EQ(doc["technique"], "sanitize, crypto scramble");
}

// --no-wait returns once the controller took the start; erase status reads the log as it runs.
TEST_F(ServiceEraseNvme, NoWaitAndEraseStatusReadTheSanitizeStatusLog) {
    // 600 s of sanitize with --no-wait: the command returns after the start, without polling.
    fresh({"sanicap=2", "sanitize-seconds=600"});
    int status = -1;
    json doc = service_json({"erase", "sanitize", "/dev/nvme0", "--action", "block", "--no-wait", kGuard}, &status);
    EXPECT_EQ(status, 0) << doc.dump();
    EXPECT_EQ(doc["started"], true);
    EXPECT_EQ(doc["completed"], false);
    // No Get Log Page was sent, showing --no-wait did not poll even once.
    EXPECT_TRUE(sent("02").empty());
    // The comment's 180 s places the start at 09:07:06 of virtual time; the text then reports 29%.
    clock_ = "2024-05-03 09:10:06";  // 180 s of 600
    ProcessResult text = service({"erase", "status", "/dev/nvme0"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "/dev/nvme0: sanitize in progress, 29%\n");
    // Held off meanwhile: a format, the snapshot channel.
    EXPECT_EQ(service({"erase", "secure", "/dev/nvme0n1", kGuard}).status, 1);
    EXPECT_EQ(service({"status", "/dev/nvme0"}).status == 0, false);
    // 09:17:06 is 600 s after the start at 09:07:06, so the sanitize has ended. Asking through
    // namespace nvme0n2 still reads the controller's log.
    clock_ = "2024-05-03 09:17:06";
    doc = service_json({"erase", "status", "/dev/nvme0n2"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc["sanitize_state"], "completed");
    // A failed sanitize in the log makes erase status exit 1 while still reporting the state.
    ctl({"set", "/dev/nvme0", "sanitize-state=failed"});
    doc = service_json({"erase", "status", "/dev/nvme0"}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc["sanitize_state"], "failed");
    // When the log itself cannot be read, status is 1 and the reason names Get Log Page, not the
    // sanitize.
    ctl({"set", "/dev/nvme0", "fail=sanitize-log"});
    doc = service_json({"erase", "status", "/dev/nvme0"}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(doc.value("reason", "").find("Get Log Page: the drive rejected the command"), std::string::npos)
        << doc.dump();
}

// Not on a terminal an hour-long sanitize leaves a few lines of progress; the JSON document none.
TEST_F(ServiceEraseNvme, SanitizeProgressLinesAreFitForALog) {
    // An hour-long sanitize in 5% steps is 21 lines (0% through 100%). The range 20 to 23
    // tolerates an edge step missing or repeated.
    fresh({"sanicap=2", "sanitize-seconds=3600"});
    ProcessResult r = service({"erase", "sanitize", "/dev/nvme0", "--action", "block", kGuard});
    EXPECT_EQ(r.status, 0) << r.err;
    // Counts occurrences of the progress prefix; each search resumes one past the last hit, so
    // every line is counted once.
    size_t lines = 0;
    for (size_t at = r.out.find("sanitize block erase: "); at != std::string::npos;
         at = r.out.find("sanitize block erase: ", at + 1))
        ++lines;
    EXPECT_GE(lines, 20u) << r.out;
    EXPECT_LE(lines, 23u) << r.out;
    // The first two lines must be adjacent, 0% then 5%, which shows the steps are 5% and not each
    // poll.
    EXPECT_NE(r.out.find("sanitize block erase: 0%\nsanitize block erase: 5%\n"), std::string::npos) << r.out;
    // With --json, stdout carries only the document, so no percent sign may appear there; progress
    // goes to stderr instead.
    fresh({"sanicap=2", "sanitize-seconds=600"});
    r = service({"erase", "sanitize", "/dev/nvme0", "--action", "block", kGuard, "--json"});
    EXPECT_EQ(r.out.find("%"), std::string::npos);
    EXPECT_NE(r.err.find("sanitize block erase: 0%\n"), std::string::npos) << r.err;
}

// The record written with --record must equal the document's "record" and name the method,
// technique and outcome per erase.
TEST_F(ServiceEraseNvme, TheRecordNamesTheNvmeTechnique) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> keys;
        const char* method;
        const char* technique;
        const char* outcome;
    };
    // The overwrite case gives sanicap=2, which lacks overwrite, so its record is expected to say
    // "failed". The --no-wait case records "started".
    const Case cases[] = {
        {{"erase", "secure", "/dev/nvme0n1"}, {}, "nvme-format", "NVMe format, user data erase", "erased"},
        {{"erase", "secure", "/dev/nvme0", "--crypto"},
         {"fna=4"},
         "nvme-format",
         "NVMe format, cryptographic erase",
         "erased"},
        {{"erase", "sanitize", "/dev/nvme0", "--action", "block"},
         {"sanicap=2"},
         "nvme-sanitize",
         "NVMe sanitize block erase",
         "erased"},
        {{"erase", "sanitize", "/dev/nvme0", "--action", "crypto", "--no-wait"},
         {"sanicap=1", "sanitize-seconds=60"},
         "nvme-sanitize",
         "NVMe sanitize crypto erase",
         "started"},
        {{"erase", "sanitize", "/dev/nvme0", "--action", "overwrite"},
         {"sanicap=2"},
         "nvme-sanitize",
         "NVMe sanitize overwrite",
         "failed"},
    };
    // Each case writes its own record file, so a stale record from an earlier case cannot satisfy
    // a later one.
    int i = 0;
    for (const Case& c : cases) {
        fresh(c.keys);
        std::string path = files_.path() + "/record-" + std::to_string(i++) + ".json";
        std::vector<std::string> args = c.args;
        // --quiet plus --json keeps stdout to the document; the record path follows its option.
        args.insert(args.end(), {kGuard, "--quiet", "--record", path});
        int status = -1;
        json doc = service_json(args, &status);
        json record = json::parse(read_file(path), nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << joined(args);
        // The file on disk and the document's record must be identical, field for field.
        EXPECT_EQ(record, doc["record"]);
        EXPECT_EQ(record["method"], c.method) << joined(args);
        EXPECT_EQ(record["technique"], c.technique) << joined(args);
        EXPECT_EQ(record["outcome"], c.outcome) << joined(args);
        EXPECT_EQ(record["drive"]["interface"], "NVMe");
        // The serial is the one the simulator gives /dev/nvme0.
        EXPECT_EQ(record["drive"]["serial"], "TRVN2026B00005678");
    }
}

// A Format NVM the driver gives up on (format-seconds beyond its time-out) is told as a SATA
// erase's time-out is: timed_out, next_command, and the advice in the text; a format that ends,
// or that the controller rejects, says it did not time out and gives no command to run.
TEST_F(ServiceEraseNvme, AFormatPastTheDriversTimeOutSaysSoAndWhatToRunNext) {
    // timed_out and next_command are null when the key must be absent. The rejected case expects
    // timed_out present as false.
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::vector<std::string> args;  // after "erase secure"
        int status;
        nlohmann::json timed_out;     // null: not in the document
        nlohmann::json next_command;  // null: not in the document
        std::string out;              // standard output, whole
    };
    // The advice is shared by both time-out cases and is followed by the exact command to run
    // again, indented two spaces.
    const std::string advice =
        "The driver gave up waiting and reset the controller: the format may not have run to its end.\n"
        "Run the erase again before the drive is used or handed on:\n";
    // format-seconds=7200 outlasts the driver's time-out and 600 does not. The rejected case
    // prints nothing on stdout, its error going to stderr.
    const Case cases[] = {
        {"a namespace",
         {"format-seconds=7200"},
         {"/dev/nvme0n1"},
         1,
         true,
         "morrowkeep-service erase secure /dev/nvme0n1 --yes-i-know-what-i-am-doing",
         advice + "  morrowkeep-service erase secure /dev/nvme0n1 --yes-i-know-what-i-am-doing\n"},
        {"a cryptographic erase of the controller",
         {"format-seconds=7200", "fna=4"},
         {"/dev/nvme0", "--crypto"},
         1,
         true,
         "morrowkeep-service erase secure /dev/nvme0 --crypto --yes-i-know-what-i-am-doing",
         "/dev/nvme0: this erases namespaces 1, 2: every namespace of the controller.\n" + advice +
             "  morrowkeep-service erase secure /dev/nvme0 --crypto --yes-i-know-what-i-am-doing\n"},
        {"within the time-out",
         {"format-seconds=600"},
         {"/dev/nvme0n1"},
         0,
         nullptr,
         nullptr,
         "NVMe format (user data erase): done; namespace 1 of /dev/nvme0n1 erased\n"},
        {"rejected", {"fail=format-nvm"}, {"/dev/nvme0n1"}, 1, false, nullptr, ""},
    };
    // Each case runs twice: once as text, compared against the whole stdout, then as JSON with a
    // record, both from the same fresh state.
    for (const Case& c : cases) {
        fresh(c.keys);
        std::vector<std::string> args = {"erase", "secure"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(kGuard);
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, c.status) << c.what << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;

        fresh(c.keys);
        const std::string record = files_.path() + "/record.json";
        args.insert(args.end(), {"--record", record});
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(doc.value("succeeded", false), c.status == 0) << c.what;
        // A missing key is compared as null, so "absent" and the case's null expectation match,
        // while a present false does not.
        EXPECT_EQ(doc.contains("timed_out") ? doc["timed_out"] : json(), c.timed_out) << c.what << doc.dump();
        EXPECT_EQ(doc.contains("next_command") ? doc["next_command"] : json(), c.next_command) << c.what;
        json saved = json::parse(read_file(record), nullptr, false);
        EXPECT_EQ(saved.contains("timed_out") ? saved["timed_out"] : json(), c.timed_out) << c.what;
        EXPECT_EQ(saved.contains("next_command") ? saved["next_command"] : json(), c.next_command) << c.what;
        // Neither time-out nor rejection may spill onto the other devices.
        for (const char* other : {"/dev/sda", "/dev/sdc", "/dev/nvme1"})
            EXPECT_TRUE(only_identification(log(other))) << c.what << other;
    }
}

// erase secure --verify of a namespace reads it back after the format, as after a SATA security
// erase: every sector 00h or every sector FFh. What has no pattern to read back (a cryptographic
// erase) or is no namespace (the controller) is refused before anything is sent.
TEST_F(ServiceEraseNvme, VerifyReadsTheFormattedNamespaceBack) {
    // formats counts Format NVM commands. reads are the first read lines expected, and the log may
    // hold more after them.
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::vector<std::string> args;  // after "erase secure"
        int status;
        size_t formats;                  // Format NVM commands sent
        std::vector<std::string> reads;  // the first read lines expected, in order
        const char* says;                // in the text or the error
        nlohmann::json verification;     // the document's verification result; null: none
    };
    // Reads are 65,536 bytes each. The full verify of namespace 1 starts at offset 0 and continues
    // at 65536. The sample of namespace 2 jumps to 2031616, 31 reads along, and covers 256 sectors
    // in all.
    const Case cases[] = {
        {"every sector of namespace 1",
         {},
         {"/dev/nvme0n1", "--verify"},
         0,
         1,
         {"read nsid=1 offset=0 len=65536", "read nsid=1 offset=65536 len=65536"},
         "NVMe format (user data erase): done; namespace 1 of /dev/nvme0n1 erased\n"
         "verify: all 2,048 sectors read back 00h\n",
         "every sector read back as written"},
        {"a sample of namespace 2",
         {},
         {"/dev/nvme0n2", "--verify=sample"},
         0,
         1,
         {"read nsid=2 offset=0 len=65536", "read nsid=2 offset=2031616 len=65536"},
         "verify: all 256 sectors read back 00h\n",
         "sample read back as written"},
        {"a namespace that cannot be read",
         {"refuse=read"},
         {"/dev/nvme0n1", "--verify"},
         1,
         1,
         {"read nsid=1 offset=0 len=65536 failed"},
         "verify: 2,048 sectors could not be read, the first at sector 0 (Input/output error)\n",
         "sectors could not be read"},
        {"a format the driver gave up on reads nothing back",
         {"format-seconds=7200"},
         {"/dev/nvme0n1", "--verify"},
         1,
         1,
         {},
         "The driver gave up waiting",
         nullptr},
        {"a cryptographic erase",
         {"fna=4"},
         {"/dev/nvme0n1", "--crypto", "--verify"},
         2,
         0,
         {},
         "a cryptographic erase leaves no pattern to read (nothing was sent)",
         nullptr},
        {"the controller",
         {},
         {"/dev/nvme0", "--verify"},
         2,
         0,
         {},
         "--verify reads a namespace back: name the namespace, e.g. /dev/nvme0n1 (nothing was sent)",
         nullptr},
    };
    for (const Case& c : cases) {
        fresh(c.keys);
        std::vector<std::string> args = {"erase", "secure"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(kGuard);
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(sent("80").size(), c.formats) << c.what;
        std::vector<std::string> reads;
        // rfind with position 0 tests a prefix: only log lines starting with "read " count.
        for (const std::string& l : log("/dev/nvme0"))
            if (l.rfind("read ", 0) == 0) reads.push_back(l);
        // Checked before indexing, so a shorter read list stops this case instead of reading out
        // of range.
        ASSERT_GE(reads.size(), c.reads.size()) << c.what;
        for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(reads[i], c.reads[i]) << c.what;
        // With nothing expected, no read at all may appear: a timed-out format or a refusal must
        // not read back.
        if (c.reads.empty()) {
            EXPECT_TRUE(reads.empty()) << c.what;
        }

        fresh(c.keys);
        const std::string record = files_.path() + "/record.json";
        args.insert(args.end(), {"--record", record});
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(doc.value("succeeded", false), c.status == 0) << c.what;
        // Cases without a verification skip the record checks entirely; continue still ends only
        // this case.
        if (c.verification.is_null()) {
            EXPECT_FALSE(doc.contains("verification")) << c.what;
            continue;
        }
        EXPECT_EQ(doc["verification"]["result"], c.verification) << c.what;
        // A successful verify found 00h. A failed one reports both patterns it would have
        // accepted.
        EXPECT_EQ(doc["verification"]["pattern"], c.status == 0 ? "00h" : "00h or FFh") << c.what;
        json saved = json::parse(read_file(record), nullptr, false);
        EXPECT_EQ(saved["verification"], doc["verification"]) << c.what;
        // The record's outcome follows the verify: a format that ran but did not verify is
        // recorded as failed.
        EXPECT_EQ(saved["outcome"], c.status == 0 ? "erased" : "failed") << c.what;
        for (const char* other : {"/dev/sda", "/dev/sdc", "/dev/nvme1"})
            EXPECT_TRUE(only_identification(log(other))) << c.what << other;
    }
}

// The clean run of each command, then each of its commands failed by the controller and refused by
// the kernel in turn: never a success.
TEST_F(ServiceEraseNvme, AFaultAtAnyCommandIsNeverASuccess) {
    // Each command is run clean once to learn its command sequence, then with a fault at every
    // position in turn.
    const std::vector<std::vector<std::string>> commands = {
        {"erase", "secure", "/dev/nvme0n1", kGuard},
        {"erase", "secure", "/dev/nvme0", kGuard},
        {"erase", "secure", "/dev/nvme0n2", "--crypto", kGuard},
        {"erase", "sanitize", "/dev/nvme0", "--action", "crypto", kGuard},
    };
    for (const auto& args : commands) {
        // fna=5 and sanicap=7 offer crypto format and every sanitize. 20 s keeps the sanitize's
        // polling short, so the sequence stays small.
        fresh({"fna=5", "sanicap=7", "sanitize-seconds=20"});
        int status = -1;
        service_json(args, &status);
        ASSERT_EQ(status, 0) << joined(args);
        std::vector<std::string> clean = log("/dev/nvme0");
        // From the erase's own Identify Controller on (the second): before it, opening reads
        // the identity (a failure there is exit 3) and capacities, which no erasure needs.
        size_t first = 0, seen = 0;
        // Finds the second Identify Controller (CNS 1). ++seen runs only on a match, and first
        // becomes its 1-based position, which also ends the loop.
        for (size_t i = 0; i < clean.size() && !first; ++i)
            if (clean[i].find("opcode=06 nsid=0 cdw10=00000001 ") != std::string::npos && ++seen == 2) first = i + 1;
        // A clean run without two Identify Controllers means the sequence could not be found, and
        // injecting faults would test nothing.
        ASSERT_GT(first, 0u) << joined(args) << ctl({"log", "/dev/nvme0"});
        size_t count = clean.size();
        ASSERT_GE(count, first + 1);
        // n runs from the second Identify through the last command inclusive, each position both
        // failed by the controller (fail-at) and refused by the kernel (refuse-at).
        for (size_t n = first; n <= count; ++n) {
            for (const char* key : {"fail-at", "refuse-at"}) {
                fresh({"fna=5", "sanicap=7", "sanitize-seconds=20", std::string(key) + "=" + std::to_string(n)});
                json doc = service_json(args, &status);
                EXPECT_NE(status, 0) << joined(args) << key << "=" << n;
                // Whatever command fails, the document must not claim success, even when the fault
                // hits the last poll or read.
                EXPECT_EQ(doc.value("succeeded", false), false) << joined(args) << key << "=" << n;
            }
        }
    }
}

// Beside each NVMe erasure: another controller and a SATA drive, which are identified at most.
TEST_F(ServiceEraseNvme, BystandersReceiveOnlyIdentification) {
    // Three erasures covering the whole controller, a crypto format and an overwrite sanitize.
    const std::vector<std::vector<std::string>> commands = {
        {"erase", "secure", "/dev/nvme0", kGuard},
        {"erase", "secure", "/dev/nvme0n1", "--crypto", kGuard},
        {"erase", "sanitize", "/dev/nvme0", "--action", "overwrite", kGuard},
    };
    for (const auto& args : commands) {
        // fna=7 makes any format reach every namespace of nvme0, so the erasure is as wide as it
        // can be, yet it still must stop at the controller.
        fresh({"fna=7", "sanicap=7"});
        // nvme1 is given the same capabilities and two namespaces, so nothing about the drive
        // itself would refuse an erasure sent to it by mistake.
        ctl({"set", "/dev/nvme1", "namespaces=1024,1024", "fna=7", "sanicap=7"});
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, 0) << joined(args) << doc.dump();
        EXPECT_NE(shown("/dev/nvme0", "namespace-data"), "data") << joined(args);
        EXPECT_EQ(shown("/dev/nvme1", "namespace-data"), "data") << joined(args);
        // No format counted on nvme1 and its data unchanged: the bystander was only identified.
        EXPECT_EQ(shown("/dev/nvme1", "formats"), "0");
        for (const char* other : {"/dev/sda", "/dev/sdc", "/dev/nvme1"})
            EXPECT_TRUE(only_identification(log(other))) << joined(args) << other;
    }
}

}  // namespace
