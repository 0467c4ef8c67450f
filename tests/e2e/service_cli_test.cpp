// The command line: help everywhere, the version, usage errors (also as JSON), and firmware check
// on the image fixtures, whose verdict must be BINHeaderCheck's.
#include <functional>

#include <morrowkeep/firmware/image.h>
#include "firmware_image_fixture.h"
#include "service_fixture.h"
#include "support/stdout_capture.h"

namespace {

using nlohmann::json;
using Image = std::vector<uint8_t>;

// Each command and subcommand is run with --help appended; it must end with status 0 and print a
// usage text, and no drive may be touched along the way.
TEST_F(ServiceSim, HelpForTheToolAndEverySubcommand) {
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"identify"},
        {"status"},
        {"smart"},
        {"health"},
        {"erase"},
        {"erase", "secure"},
        {"erase", "overwrite"},
        {"erase", "crypto-scramble"},
        {"firmware"},
        {"firmware", "check"},
        {"firmware", "download"},
        {"firmware", "update"},
        {"firmware", "reinit"},
        {"settings"},
        {"settings", "decode"},
    };
    // The argument list is taken by value, so appending --help changes only this run's copy and
    // leaves the table of commands as it is.
    for (std::vector<std::string> args : commands) {
        args.push_back("--help");
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, 0) << args.size();
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
        // Three words means a subcommand plus --help. The help of every erase method and of every
        // firmware action but check must name the guard option. For example, {"firmware",
        // "update", "--help"} is checked, while {"firmware", "check", "--help"} and {"erase",
        // "--help"} are not.
        if (args.size() == 3 && (args[0] == "erase" || (args[0] == "firmware" && args[1] != "check"))) {
            EXPECT_NE(r.out.find("--yes-i-know-what-i-am-doing"), std::string::npos) << r.out;
        }
    }
    // Printing help sends nothing to a drive, so the default disk's command log stays empty.
    EXPECT_TRUE(log("/dev/sda").empty());
}

TEST_F(ServiceSim, VersionAndUsageErrors) {
    ProcessResult v = service({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("morrowkeep-service ") + MK_PROJECT_VERSION + "\n");

    // Each line here is wrong as a command line, for example the guard option given to a read-only
    // command like identify, or the second positional of smart.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"identify"},
        {"smart", "/dev/sda", "/dev/nvme0"},
        {"erase", "/dev/sda"},
        {"erase", "secure", "/dev/sda", "--password", "x"},
        {"firmware", "update", "/dev/sda"},
        {"settings", "decode", "in"},
        {"identify", "/dev/sda", "--yes-i-know-what-i-am-doing"},
    };
    // A usage error ends with status 2, writes nothing to standard output and a prefixed message
    // to standard error. Through service_json the same line ends with 2 again, in a document
    // carrying an "error" key.
    for (const auto& args : wrong) {
        ProcessResult r = service(args);
        // The first word names the failing case; the bare call has none, so an empty string is
        // printed.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find("morrowkeep-service: "), std::string::npos);
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, 2);
        EXPECT_TRUE(doc.contains("error"));
    }
    EXPECT_TRUE(log("/dev/sda").empty());
}

// An empty string given as a device, an image, a config, a password file, an output path or a
// Prometheus target is refused before anything is opened.
TEST_F(ServiceSim, AnEmptyDeviceOrFileNameIsAUsageError) {
    std::string image = file("fw.bin", std::string(1024, 'x'));
    std::string conf = file("service.conf", full_config());
    const std::vector<std::vector<std::string>> empty = {
        {"identify", ""},
        {"identify", "/dev/sda", ""},
        {"status", ""},
        {"smart", ""},
        {"erase", "secure", "", "--yes-i-know-what-i-am-doing"},
        {"erase", "overwrite", "", "--yes-i-know-what-i-am-doing"},
        {"erase", "crypto-scramble", "", "--yes-i-know-what-i-am-doing"},
        {"erase", "secure", "/dev/sda", "--password-file", "", "--yes-i-know-what-i-am-doing"},
        {"firmware", "download", "", image, "--yes-i-know-what-i-am-doing"},
        {"firmware", "update", "", image, "--config", conf, "--yes-i-know-what-i-am-doing"},
        {"firmware", "reinit", "", image, "--config", conf, "--yes-i-know-what-i-am-doing"},
        {"firmware", "download", "/dev/sda", "", "--yes-i-know-what-i-am-doing"},
        {"firmware", "update", "/dev/sda", image, "--config", "", "--yes-i-know-what-i-am-doing"},
        {"firmware", "check", ""},
        {"settings", "decode", "", files_.path() + "/out"},
        {"settings", "decode", image, ""},
        {"status", "/dev/sda", "--prometheus", ""},
    };
    for (const auto& args : empty) {
        // Each argument is quoted, so an empty one shows as '' in the failure message.
        std::string what;
        for (const std::string& a : args) what += "'" + a + "' ";
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, 2) << what << r.err;
        EXPECT_NE(r.err.find("an empty name is not allowed"), std::string::npos) << what << r.err;
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, 2) << what;
        EXPECT_TRUE(doc.contains("error")) << what;
    }
    // Neither the SATA nor the NVMe default drive receives any command.
    EXPECT_TRUE(log("/dev/sda").empty());
    EXPECT_TRUE(log("/dev/nvme0").empty());
}

// Builds the fixture image, from the default shape unless another is given, and applies one change
// to it; the corrupt cases below are made this way.
Image with(std::function<void(Image&)> change, fwtest::ImageShape shape = fwtest::ImageShape{}) {
    Image image = fwtest::build_image(shape);
    change(image);
    return image;
}

TEST_F(ServiceSim, FirmwareCheckGivesBinHeaderChecksVerdict) {
    struct Case {
        const char* what;
        Image image;
    } cases[] = {
        {"valid", fwtest::build_image({})},
        {"valid, no trailer",
         [] {
             fwtest::ImageShape s;
             s.trailer = false;
             return fwtest::build_image(s);
         }()},
        {"valid, normal trailer",
         [] {
             fwtest::ImageShape s;
             s.normalTrailer = true;
             return fwtest::build_image(s);
         }()},
        {"with I-code",
         [] {
             fwtest::ImageShape s;
             s.icode = 1024;
             return fwtest::build_image(s);
         }()},
        {"no burner code",
         [] {
             fwtest::ImageShape s;
             s.burner = 0;
             return fwtest::build_image(s);
         }()},
        {"bad marker", with([](Image& i) { i[511] = 0; })},
        {"IC type 31h 09h", with([](Image& i) { i[2] = 0x31, i[3] = 0x09; })},
        {"size off by 768", with([](Image& i) { i.insert(i.end(), 256, 0); })},
        {"burner checksum", with([](Image& i) { i[600] ^= 1; })},
        {"normal checksum", with([](Image& i) { i[512 + 1000 + 4000] ^= 1; })},
        {"normal header not ID", with([](Image& i) { i[512 + 1000] = 'X', fwtest::refresh_checksums(i); })},
        {"section sizes", with([](Image& i) { i[512 + 1000 + 2] = 9, fwtest::refresh_checksums(i); })},
        {"empty", Image()},
        {"shorter than its header", Image(100, 'P')},
    };
    for (const Case& c : cases) {
        // Each image is checked twice. With burner set, the library is given 0 as its last
        // argument; without it, 1. The service must match both verdicts.
        for (bool burner : {false, true}) {
            bool expected = false;
            // The library's own call decides the expected verdict, and its printed text is kept
            // for the text-report check further down.
            std::string printed = capture_stdout(
                [&] { expected = BINHeaderCheck(c.image.data(), c.image.size(), burner ? 0 : 1); });
            // Every case rewrites the same file, so each run of the service sees only the current
            // image.
            std::string path = file("image.bin", std::string(c.image.begin(), c.image.end()));
            std::vector<std::string> args = {"firmware", "check", path};
            if (burner) args.push_back("--burner");
            int status = -1;
            json doc = service_json(args, &status);
            EXPECT_EQ(doc["valid"], expected) << c.what << (burner ? " (burner)" : "");
            // A valid image exits with 0 and an invalid one with 6, in both JSON and text mode.
            EXPECT_EQ(status, expected ? 0 : 6) << c.what;
            if (expected) {
                // The JSON layout must agree with the fixture's own parse: p, f and t become the
                // burner, normal and I-code sizes. The load address is present only when t is
                // nonzero, and the common section only when not checking as burner.
                fwtest::ImageLayout layout = fwtest::layout_of(c.image);
                EXPECT_EQ(doc["layout"]["burner_code_size"], layout.p) << c.what;
                EXPECT_EQ(doc["layout"]["normal_code_size"], layout.f) << c.what;
                EXPECT_EQ(doc["layout"]["burner_icode_size"], layout.t) << c.what;
                EXPECT_EQ(doc["layout"].contains("burner_icode_load_address"), layout.t != 0) << c.what;
                EXPECT_EQ(doc["layout"].contains("common_section_sectors"), !burner) << c.what;
            } else {
                EXPECT_FALSE(doc.contains("layout"));
                // Which check failed as a value, and its line: the library's own verdict.
                ImageHeaderCheck want = check_image_header(c.image.data(), c.image.size(), burner ? 0 : 1);
                EXPECT_EQ(doc.value("failed_check", ""), image_header_failure_name(want.failed)) << c.what;
                // The default "none" makes a missing key fail here as well as a literal "none".
                EXPECT_NE(doc.value("failed_check", "none"), "none") << c.what;
                EXPECT_EQ(doc.value("reason", ""), want.reason) << c.what;
                EXPECT_FALSE(doc.value("reason", "").empty()) << c.what;
            }
            if (expected) {
                EXPECT_FALSE(doc.contains("failed_check") || doc.contains("reason")) << c.what;
            }
            EXPECT_FALSE(doc.contains("check_output")) << c.what;
            // The text report shows what the check prints, without its indent and last line end.
            ProcessResult text = service(args);
            // The library's output loses its leading spaces and its final newline. For example, "
            // text\n" becomes "text", which is how the report shows it.
            std::string shown = printed.substr(printed.find_first_not_of(' '));
            shown.pop_back();
            // The report starts with the path and the byte count, for example "…/image.bin: 100
            // bytes" for the short case, followed by the check's text on its own line.
            std::string head = path + ": " + std::to_string(c.image.size()) + " bytes\n" + shown + "\n";
            EXPECT_EQ(text.out.substr(0, head.size()), head) << c.what << (burner ? " (burner)" : "");
            EXPECT_EQ(text.status, expected ? 0 : 6) << c.what;
        }
    }
    EXPECT_TRUE(log("/dev/sda").empty());
}

}  // namespace

// Help asked for beside an argument the command does not take, or glued to more letters ("-hx" is
// "-h -x" to the parser, "-h=1" and "-hjson" likewise): the command line is wrong, and nothing runs
// nor is help printed as if all were well. Without the unknown part, help is still help.
TEST_F(ServiceSim, HelpBesideAnUnknownOptionIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Only the last two lines have nothing unknown beside the help option, so they alone expect
    // help and status 0.
    const Case cases[] = {
        {{"erase", "overwrite", "/dev/sda", kGuard, "-hx"}, 2},
        {{"erase", "overwrite", "/dev/sda", kGuard, "-h=1"}, 2},
        {{"erase", "overwrite", "/dev/sda", kGuard, "-hjson"}, 2},
        {{"identify", "/dev/sda", "-h=1"}, 2},
        {{"status", "-hx"}, 2},
        {{"health", "/dev/sda", "--help", "--bogus"}, 2},
        {{"erase", "secure", "/dev/sda", "--bogus", "-h"}, 2},
        {{"--version", "--bogus"}, 2},
        {{"erase", "overwrite", "/dev/sda", kGuard, "-h"}, 0},
        {{"identify", "--help"}, 0},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        ProcessResult r = service(c.args);
        EXPECT_EQ(r.status, c.status) << what << r.out << r.err;
        // For a usage error nothing is printed on standard output, so help must not appear there
        // either.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << what;
            EXPECT_NE(r.err.find("morrowkeep-service: "), std::string::npos) << what << r.err;
            // The same line with --json: the usage error's document, and still no help.
            int status = -1;
            // In JSON mode the document also reports exit_status 2 and an error, and it contains
            // no help.
            json doc = service_json(c.args, &status);
            EXPECT_EQ(status, 2) << what;
            EXPECT_EQ(doc.value("exit_status", -1), 2) << what;
            EXPECT_TRUE(doc.contains("error")) << what << doc.dump();
        } else {
            EXPECT_NE(r.out.find("Usage:"), std::string::npos) << what << r.out;
        }
    }
    // None of these lines reaches the drive, whether they print help or fail.
    EXPECT_TRUE(log("/dev/sda").empty());
}
