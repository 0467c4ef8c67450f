// SPDX-License-Identifier: Apache-2.0
// Records an auditor accepts: who erased where, the category of the technique and the drive's
// security state before, one wording of the technique in the record and the document; signed with
// --sign-key, and `record verify` telling a valid record from a changed, unsigned, wrongly signed
// or incomplete one. The keys are made here, with the openssl program.
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using nlohmann::json;

// The openssl program on the PATH.
std::string find_openssl() {
    // Each PATH entry is tried in order, and the first executable openssl found is used.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    // Using <= also tries an empty last entry, as left by a trailing colon, giving the path
    // /openssl.
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/openssl";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    // With nothing found, a fixed path is returned, and the key-making steps then fail with their
    // own status.
    return "/usr/bin/openssl";
}

class ServiceRecordSignature : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        // Every case that uses a password reads this one file.
        password_ = file("password", "erase-me\n");
    }

    // A new Ed25519 key pair: the private key's file and the public key's.
    std::pair<std::string, std::string> key_pair(const std::string& name) {
        const std::string key = files_.path() + "/" + name + ".pem", pub = files_.path() + "/" + name + ".pub.pem";
        const std::string openssl = find_openssl();
        // openssl is run by its full path, so it gets an empty environment.
        const std::vector<std::string> environment;
        ProcessResult made = run_process({openssl, "genpkey", "-algorithm", "ed25519", "-out", key}, environment);
        EXPECT_EQ(made.status, 0) << made.err;
        // The public key is derived from the private key just written, so the two files always
        // match.
        ProcessResult pub_made = run_process({openssl, "pkey", "-in", key, "-pubout", "-out", pub}, environment);
        EXPECT_EQ(pub_made.status, 0) << pub_made.err;
        return {key, pub};
    }

    // The service with more in its environment.
    ProcessResult service_with(const std::vector<std::string>& args, const std::vector<std::string>& more_env) {
        std::vector<std::string> argv = {MK_SERVICE_SIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        // The extra entries come after the fixture's environment, so SUDO_USER can be set per
        // case.
        std::vector<std::string> environment = env();
        environment.insert(environment.end(), more_env.begin(), more_env.end());
        return run_process(argv, environment);
    }

    // A disk of another maker beside the drive erased: never sent anything but identification.
    void add_other_maker() { add_other_makers_drive("/dev/sdd", "OTHER0001"); }
    void expect_other_maker_untouched() { EXPECT_TRUE(only_identification(log("/dev/sdd"))); }

    std::string password_;
};

// The buffer is zeroed and one byte short is passed, so the name stays NUL-terminated even if
// gethostname truncates it.
std::string host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(ServiceRecordSignature, TheRecordSaysWhoWhereWhichClassAndTheStateBefore) {
    const std::string config = file("service.conf", "[record]\nlocation = Bay 3, rack 12\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> keys;
        std::vector<std::string> more_env;
        const char* technique;
        json category;
        const char* operator_name;
        bool located;
        json security_before;
    };
    const json sata_state = {{"supported", true}, {"enabled", false}, {"locked", false}, {"frozen", false}};
    const json frozen_state = {{"supported", true}, {"enabled", false}, {"locked", false}, {"frozen", true}};
    // With --operator the record names that operator; without it the record names SUDO_USER. Only
    // runs given the config carry its location. A frozen drive with --allow-overwrite falls back
    // to overwrite, a Clear instead of a Purge. The NVMe runs have no ATA security state, so the
    // expected state is null.
    const Case cases[] = {
        {{"erase", "overwrite", "/dev/sda", "--operator", "Ana Ruiz"},
         {},
         {"SUDO_USER=someone"},
         "overwrite, every sector FFh",
         "Clear",
         "Ana Ruiz",
         false,
         sata_state},
        {{"erase", "secure", "/dev/sda", "--password-file", password_, "--config", config},
         {},
         {"SUDO_USER=tech-7"},
         "ATA security erase, normal",
         "Purge",
         "tech-7",
         true,
         sata_state},
        {{"erase", "secure", "/dev/sda", "--password-file", password_, "--allow-overwrite", "--operator", "op"},
         {"frozen=1"},
         {},
         "overwrite, every sector FFh",
         "Clear",
         "op",
         false,
         frozen_state},
        {{"erase", "crypto-scramble", "/dev/sda", "--operator", "op", "--config", config},
         {},
         {},
         "sanitize, crypto scramble",
         "Purge",
         "op",
         true,
         sata_state},
        {{"erase", "secure", "/dev/nvme0n1", "--operator", "op"},
         {"namespaces=2048,4096"},
         {},
         "NVMe format, user data erase",
         "Purge",
         "op",
         false,
         nullptr},
        {{"erase", "sanitize", "/dev/nvme0", "--action", "block", "--operator", "op"},
         {"sanicap=2"},
         {},
         "NVMe sanitize block erase",
         "Purge",
         "op",
         false,
         nullptr},
    };
    // Each case writes its own numbered record file.
    int i = 0;
    for (const Case& c : cases) {
        reset_machine();
        add_other_maker();
        const std::string device = c.args[2];
        // Settings for an NVMe target go to the controller node. The nine-character prefix matches
        // both /dev/nvme0n1 and /dev/nvme0.
        const std::string node = device.compare(0, 9, "/dev/nvme") == 0 ? "/dev/nvme0" : "/dev/sda";
        if (!c.keys.empty()) {
            std::vector<std::string> set = {"set", node};
            set.insert(set.end(), c.keys.begin(), c.keys.end());
            ctl(set);
        }
        const std::string path = files_.path() + "/record-" + std::to_string(i++) + ".json";
        std::vector<std::string> args = c.args;
        // The quiet, JSON and record options are added to every case, so each run gives a document
        // and a record to compare.
        args.insert(args.end(), {kGuard, "--quiet", "--json", "--record", path});
        ProcessResult r = service_with(args, c.more_env);
        const std::string what = c.args[1] + " " + device;
        EXPECT_EQ(r.status, 0) << what << r.out << r.err;
        // The document is parsed without exceptions. A discarded value would not equal the record,
        // which fails the next check instead of throwing.
        json doc = json::parse(r.out, nullptr, false);
        json record = json::parse(read_file(path), nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << what;
        // The record in the file and the one embedded in the JSON document must be the same
        // object.
        EXPECT_EQ(record, doc["record"]) << what;
        EXPECT_EQ(record["record_version"], 2) << what;
        EXPECT_EQ(record["technique"], c.technique) << what;
        EXPECT_EQ(doc["technique"], c.technique) << what << ": one wording in the document and the record";
        EXPECT_EQ(record["category"], c.category) << what;
        EXPECT_EQ(record["operator"], c.operator_name) << what;
        EXPECT_EQ(record["host"], host_name()) << what;
        EXPECT_EQ(record.contains("location"), c.located) << what;
        if (c.located) {
            EXPECT_EQ(record["location"], "Bay 3, rack 12") << what;
        }
        EXPECT_EQ(record["security_state_before"], c.security_before) << what;
        // No case passes --sign-key, so none of these records may hold a signature.
        EXPECT_FALSE(record.contains("signature")) << what;
        expect_other_maker_untouched();
    }
}

// A record signed at the erasure verifies; any change, no signature, another key or a field
// taken out fails, each with its own reason. A key that cannot sign stops the erase first.
TEST_F(ServiceRecordSignature, RecordVerifyTellsAValidRecordFromEveryKindOfBadOne) {
    // The second pair's private key is never used; only its public key serves as the wrong key.
    const auto [key, pub] = key_pair("station");
    const auto [other_key, other_pub] = key_pair("other");
    (void)other_key;
    const std::string signed_path = files_.path() + "/signed.json", unsigned_path = files_.path() + "/unsigned.json";
    ProcessResult erased = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet", "--operator", "Zoë \xC3\xA9",
                                    "--record", signed_path, "--sign-key", key});
    ASSERT_EQ(erased.status, 0) << erased.err;
    // The drive is reset between erasures, so each one starts from the default state.
    reset_machine();
    ProcessResult plain = service({"erase", "overwrite", "/dev/sda", kGuard, "--quiet", "--record", unsigned_path});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // A drive whose identity holds bytes that are not UTF-8, another maker's disk beside it.
    reset_machine();
    add_other_maker();
    ctl({"set", "/dev/sda", "serial=\xff\x01SER6", "model=Tarvik \xfe\x80"});
    const std::string odd_path = files_.path() + "/odd.json";
    ProcessResult odd = service(
        {"erase", "overwrite", "/dev/sda", kGuard, "--quiet", "--record", odd_path, "--sign-key", key});
    ASSERT_EQ(odd.status, 0) << odd.err;
    expect_other_maker_untouched();

    const std::string text = read_file(signed_path);
    ASSERT_NE(text.find("\"signature\""), std::string::npos);
    ASSERT_EQ(text.find(key), std::string::npos) << "the key's path is not in the record";
    // Each variant is written to its own file, so every case reads a record of its own.
    auto variant = [&](const std::string& name, std::string bytes) { return file(name, bytes); };
    // One byte changed: the drive's serial, and the end time.
    std::string changed = text;
    // The serial has 16 characters, so index 15 is its last character. It is '4' and becomes '5'.
    const size_t serial = changed.find("TRV2026A00001234");
    ASSERT_NE(serial, std::string::npos);
    changed[serial + 15] = '5';
    std::string later = text;
    const size_t end = later.find("\"end\": \"2024-05-03T");
    ASSERT_NE(end, std::string::npos);
    // end + 20 is the second digit of the hour just past the T. Writing '9', or '8' when it
    // already is '9', always changes exactly one byte.
    later[end + 20] = later[end + 20] == '9' ? '8' : '9';
    json without_host = json::parse(text);
    without_host.erase("host");
    json wrong_type = json::parse(text);
    // Changing a field's type, as opposed to its value, must be reported as a type error.
    wrong_type["exit_status"] = "0";

    struct Case {
        const char* what;
        std::string path;
        std::string public_key;
        int status;
        const char* says;  // in the error, or "" when valid
    };
    // An empty public_key means the verification relies on the key the record carries. Status 1
    // marks a record read and found invalid. Status 6 marks input that could not be read at all.
    const Case cases[] = {
        {"signed, the key it carries", signed_path, "", 0, ""},
        {"signed, the station's public key", signed_path, pub, 0, ""},
        {"signed, an identity that is not UTF-8", odd_path, pub, 0, ""},
        {"a byte of the serial changed", variant("changed.json", changed), pub, 1, "changed after it was signed"},
        {"a byte of the time changed", variant("later.json", later), "", 1, "changed after it was signed"},
        {"unsigned", unsigned_path, "", 1, "the record is not signed"},
        {"unsigned, a key given", unsigned_path, pub, 1, "the record is not signed"},
        {"another key", signed_path, other_pub, 1, "signed with another key"},
        {"a field taken out", variant("no-host.json", without_host.dump(2)), pub, 1, "missing field: host"},
        {"a field of another type", variant("type.json", wrong_type.dump(2)), pub, 1,
         "field exit_status: a whole number expected"},
        {"not JSON", variant("garbage.json", "{\"record_version\": "), "", 6, "is not a JSON document"},
        {"no such record", files_.path() + "/missing.json", "", 6, "cannot read the record"},
        {"a public key that is not one", signed_path, password_, 6, "cannot read an Ed25519 public key"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"record", "verify", c.path};
        if (!c.public_key.empty()) args.insert(args.end(), {"--public-key", c.public_key});
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        if (*c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << r.err;
        } else {
            EXPECT_NE(r.out.find(": valid, signed with Ed25519 key"), std::string::npos) << c.what << r.out;
        }
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, c.status) << c.what;
        // A status-6 run has no record to judge, so the document's valid field is checked only for
        // statuses 0 and 1.
        if (c.status != 6) {
            EXPECT_EQ(doc["valid"], c.status == 0) << c.what;
        }
    }

    // A key that cannot sign: nothing is sent to the drive and no record is written.
    reset_machine();
    const std::string refused = files_.path() + "/refused.json";
    int status = -1;
    // A public key given as the signing key must be refused before the erase starts.
    json doc = service_json(
        {"erase", "overwrite", "/dev/sda", kGuard, "--quiet", "--record", refused, "--sign-key", pub}, &status);
    EXPECT_EQ(status, 6);
    EXPECT_NE(doc.value("error", "").find("cannot read an Ed25519 private key"), std::string::npos) << doc.dump();
    EXPECT_TRUE(only_identification(log("/dev/sda")));
    // access returning -1 shows that no record file was created.
    EXPECT_EQ(access(refused.c_str(), F_OK), -1);
}

}  // namespace

// erase verify completes a record: a signed one is signed again with the key given, so that it
// still verifies, or refused with nothing read and the file as it was.
TEST_F(ServiceRecordSignature, EraseVerifySignsASignedRecordAgainOrLeavesIt) {
    const auto [key, pub] = key_pair("station");
    const std::string path = files_.path() + "/signed.json";
    ProcessResult erased = service(
        {"erase", "overwrite", "/dev/sda", kGuard, "--quiet", "--record", path, "--sign-key", key});
    ASSERT_EQ(erased.status, 0) << erased.err;
    // The other maker's disk is added after the erase, so the check at the end covers only the two
    // verify runs.
    add_other_maker();
    // The signed record's bytes before any verify run; the refused case must leave them unchanged.
    const std::string before = read_file(path);
    struct Case {
        const char* what;
        std::vector<std::string> more;  // after "erase verify /dev/sda --record PATH"
        int status;
        bool read;     // the drive was read back
        bool changed;  // the record was rewritten
    };
    // Without a key, a signed record is refused with status 6, the drive is not read, and the file
    // is left as it was.
    const Case cases[] = {
        {"no key: refused", {}, 6, false, false},
        {"the station's key: signed again", {"--sign-key", key}, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the log lines starting with "read ", which are the drive's read-backs.
        auto reads = [&] {
            size_t n = 0;
            for (const std::string& l : log("/dev/sda")) n += l.rfind("read ", 0) == 0;
            return n;
        };
        // The log keeps the erase's own reads, so only growth past this count is taken as a
        // read-back by this run.
        const size_t reads_before = reads();
        std::vector<std::string> args = {"erase", "verify", "/dev/sda", "--record", path};
        args.insert(args.end(), c.more.begin(), c.more.end());
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(reads() > reads_before, c.read) << ctl({"log", "/dev/sda"});
        const std::string after = read_file(path);
        EXPECT_EQ(after != before, c.changed);
        if (c.changed) {
            EXPECT_EQ(json::parse(after)["verification"].value("command", ""), "erase verify");
            // After re-signing, the record must still verify against the station's public key.
            ProcessResult checked = service({"record", "verify", path, "--public-key", pub});
            EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        }
    }
    // The other maker's disk is checked once, after both verify runs.
    expect_other_maker_untouched();
}
