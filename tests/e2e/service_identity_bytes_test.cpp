// SPDX-License-Identifier: Apache-2.0
// Identities and arguments holding bytes that are not UTF-8 (or are control characters): text
// shows them as the drive gave them, every JSON document stays valid with the raw bytes in hex,
// and the node exporter's textfile stays parseable, on both kinds of drive.
#include "service/utf8.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

const std::string kModel = "Tarvik \xe9t\xe9";
const std::string kSerial = "\xff\x01\tSER9";
const std::string kFirmware = "F\xff\xe9 1";
// The same as JSON and the exporter read them: each piece that is not UTF-8 is U+FFFD.
const std::string kModelRead = "Tarvik \xEF\xBF\xBDt\xEF\xBF\xBD";
const std::string kSerialRead = "\xEF\xBF\xBD\x01\tSER9";
const std::string kFirmwareRead = "F\xEF\xBF\xBD\xEF\xBF\xBD 1";

// A strict reading of UTF-8, independent of the product's: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    std::string value;
};

// The exposition format read strictly: comments, NAME NUMBER, or NAME{LABEL="VALUE",...} NUMBER, where a
// value escapes only backslash, double quote and line feed and must be UTF-8. Adds a failure and
// returns what it read so far when a line is not that.
std::vector<Sample> parse_exposition(const std::string& text) {
    std::vector<Sample> samples;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the last line has no line feed";
            return samples;
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 7, "# HELP ") == 0 || line.compare(0, 7, "# TYPE ") == 0) continue;
        Sample s;
        size_t i = 0;
        while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
        s.name = line.substr(0, i);
        if (!s.name.empty() && i < line.size() && line[i] == ' ') {
            // A sample without labels: the run's own.
            s.value = line.substr(i + 1);
            samples.push_back(s);
            continue;
        }
        if (s.name.empty() || i >= line.size() || line[i] != '{') {
            ADD_FAILURE() << "not a sample: " << line;
            return samples;
        }
        ++i;
        while (i < line.size() && line[i] != '}') {
            size_t eq = line.find("=\"", i);
            if (eq == std::string::npos) {
                ADD_FAILURE() << "no label value: " << line;
                return samples;
            }
            std::string label = line.substr(i, eq - i), value;
            i = eq + 2;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\') {
                    char e = i + 1 < line.size() ? line[i + 1] : '\0';
                    if (e == '\\' || e == '"')
                        value += e;
                    else if (e == 'n')
                        value += '\n';
                    else {
                        ADD_FAILURE() << "bad escape in " << line;
                        return samples;
                    }
                    i += 2;
                } else {
                    value += line[i++];
                }
            }
            if (i >= line.size()) {
                ADD_FAILURE() << "unterminated label value: " << line;
                return samples;
            }
            ++i;
            EXPECT_TRUE(is_utf8(value)) << label << " in " << line;
            s.labels[label] = value;
            if (i < line.size() && line[i] == ',') ++i;
        }
        if (i + 1 >= line.size() || line[i] != '}' || line[i + 1] != ' ') {
            ADD_FAILURE() << "no value: " << line;
            return samples;
        }
        s.value = line.substr(i + 2);
        char* number_end = nullptr;
        std::strtod(s.value.c_str(), &number_end);
        EXPECT_TRUE(!s.value.empty() && *number_end == '\0') << line;
        samples.push_back(s);
    }
    return samples;
}

TEST(ValidUtf8, ReplacesEachPieceThatIsNotUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain ASCII\t\x01", "plain ASCII\t\x01"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},                                // already UTF-8
        {"\xe9t\xe9", "\xEF\xBF\xBDt\xEF\xBF\xBD"},                                // Latin-1
        {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // never in UTF-8
        {"\xe2\x82", "\xEF\xBF\xBD"},                                              // cut short: one piece
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_utf8(c.in), c.out) << hex_bytes(c.in);
        EXPECT_TRUE(is_utf8(valid_utf8(c.in))) << hex_bytes(c.in);
    }
    EXPECT_EQ(hex_bytes(kSerial), "ff010953455239");
}

class OddIdentity : public ServiceSim, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        ctl({"set", GetParam(), "model=" + kModel, "serial=" + kSerial, "firmware=" + kFirmware});
    }
    bool sata() const { return std::string(GetParam()).find("nvme") == std::string::npos; }

    void expect_identity(const json& d) {
        EXPECT_EQ(d["model"], kModelRead);
        EXPECT_EQ(d["serial"], kSerialRead);
        EXPECT_EQ(d["firmware"], kFirmwareRead);
        EXPECT_EQ(d["model_hex"], hex_bytes(kModel));
        EXPECT_EQ(d["serial_hex"], hex_bytes(kSerial));
        EXPECT_EQ(d["firmware_hex"], hex_bytes(kFirmware));
    }
};

TEST_P(OddIdentity, EveryJsonDocumentIsValidAndKeepsTheRawBytes) {
    const std::string dev = GetParam();
    for (const char* command : {"identify", "status"}) {
        int status = -1;
        json doc = service_json({command, dev}, &status);
        ASSERT_FALSE(doc.is_discarded()) << command;
        EXPECT_EQ(status, 0) << command;
        ASSERT_EQ(doc["devices"].size(), 1u);
        expect_identity(doc["devices"][0]);
    }
    // The commands that change a drive show its identity before their guard.
    std::string image = file("fw.bin", std::string(1024, 'x'));
    std::vector<std::vector<std::string>> guarded = {{"firmware", "download", dev, image}};
    if (sata()) {
        guarded.push_back({"erase", "overwrite", dev});
        guarded.push_back({"erase", "crypto-scramble", dev});
        guarded.push_back({"smart", dev});
    }
    for (const std::vector<std::string>& args : guarded) {
        int status = -1;
        json doc = service_json(args, &status);
        ASSERT_FALSE(doc.is_discarded()) << args[0] << " " << args[1];
        if (doc.contains("device")) expect_identity(doc["device"]);
    }
}

// Text shows the bytes as the drive gave them, but for control bytes, which would act on the
// terminal: those are shown escaped (\xNN), in every command's text.
TEST_P(OddIdentity, TextShowsTheBytesAsTheDriveGaveThemControlBytesEscaped) {
    const std::string serial_shown = "\xff\\x01\\x09SER9";
    ProcessResult r = service({"identify", GetParam()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  Model:     " + kModel + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Serial:    " + serial_shown + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Firmware:  " + kFirmware + "\n"), std::string::npos) << r.out;
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    std::vector<Case> cases = {
        {{"identify", GetParam()}, "  Serial:    " + serial_shown + "\n"},
        {{"scan"}, "  Serial:    " + serial_shown + "\n"},
        {{"status", GetParam()}, std::string(GetParam()) + " (" + kModel + ", " + serial_shown + ")\n"},
        {{"health", GetParam()}, std::string(GetParam()) + " (" + kModel + ", " + serial_shown + ")\n"},
    };
    if (sata())
        cases.push_back({{"smart", GetParam()}, std::string(GetParam()) + " (" + kModel + ", " + serial_shown + ")\n"});
    for (const Case& c : cases) {
        ProcessResult t = service(c.args);
        EXPECT_EQ(t.status, 0) << c.args[0] << t.err;
        EXPECT_NE(t.out.find(c.shown), std::string::npos) << c.args[0] << ":\n" << t.out;
        EXPECT_EQ(t.out.find(kSerial), std::string::npos) << c.args[0] << ": the raw serial is shown";
    }
}

// Escape sequences a drive's identity may carry (a terminal's title, clearing the screen, the
// 8-bit CSI raw and in UTF-8): none reaches the terminal, and the text still tells every byte.
TEST_P(OddIdentity, NoControlByteOfAnIdentityReachesTheTerminal) {
    struct Case {
        std::string model;
        std::string shown;
    };
    const Case cases[] = {
        {"Tarvik \x1b]0;owned\x07 SSD", "Tarvik \\x1b]0;owned\\x07 SSD"},
        {"Tarvik \x1b[2J\x1b[H SSD", "Tarvik \\x1b[2J\\x1b[H SSD"},
        {"Tarvik \x9b"
         "31m SSD",
         "Tarvik \\x9b31m SSD"},
        {"Tarvik \xc2\x9b"
         "31m SSD",
         "Tarvik \\xc2\\x9b31m SSD"},
        {"Tarvik a\\x1b SSD\x7f", "Tarvik a\\\\x1b SSD\\x7f"},
        {"Tarvik \xc3\xa9t\xc3\xa9 SSD", "Tarvik \xc3\xa9t\xc3\xa9 SSD"},
    };
    for (const Case& c : cases) {
        ctl({"set", GetParam(), "model=" + c.model});
        for (const std::vector<std::string>& args : {std::vector<std::string>{"identify", GetParam()},
                                                     {"scan"},
                                                     {"status", GetParam()},
                                                     {"health", GetParam()}}) {
            ProcessResult t = service(args);
            EXPECT_EQ(t.status, 0) << args[0] << t.err;
            EXPECT_NE(t.out.find(c.shown), std::string::npos) << args[0] << ":\n" << t.out;
            for (char control : {'\x1b', '\x07', '\x7f', '\x9b'})
                EXPECT_EQ(t.out.find(control), std::string::npos) << args[0] << ": " << hex_bytes(c.model);
        }
    }
}

TEST_P(OddIdentity, PrometheusLabelsAreUtf8AndEscaped) {
    std::string prom = files_.path() + "/morrowkeep.prom";
    const std::string odd_path = "/dev/sd\xe9";  // an argument that is not UTF-8 either
    ProcessResult r = service({"status", GetParam(), odd_path, "--prometheus", prom});
    EXPECT_EQ(r.status, 3) << r.err;  // the second device does not exist
    std::vector<Sample> samples = parse_exposition(read_file(prom));
    // The identity rides on the drive's info series alone; every other series names the device,
    // and the device that is not there has only its two read-success series, at 0.
    int info = 0, missing = 0;
    for (const Sample& s : samples) {
        if (s.name.compare(0, 18, "morrowkeep_scrape_") == 0) {
            EXPECT_TRUE(s.labels.empty()) << s.name;
            continue;
        }
        if (s.labels.at("device") == GetParam()) {
            if (s.name != "morrowkeep_device_info") {
                EXPECT_EQ(s.labels.size(), 1u) << s.name;
                continue;
            }
            ++info;
            EXPECT_EQ(s.labels.at("model"), kModelRead);
            EXPECT_EQ(s.labels.at("serial"), kSerialRead);
            EXPECT_EQ(s.labels.at("firmware"), kFirmwareRead);
        } else {
            ++missing;
            EXPECT_EQ(s.labels.at("device"), "/dev/sd\xEF\xBF\xBD");
            EXPECT_EQ(s.labels.size(), 1u) << s.name;
            EXPECT_TRUE(s.name == "morrowkeep_snapshot_read_success" || s.name == "morrowkeep_health_read_success")
                << s.name;
            EXPECT_EQ(s.value, "0");
        }
    }
    EXPECT_EQ(info, 1) << read_file(prom);
    EXPECT_EQ(missing, 2) << read_file(prom);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, OddIdentity, ::testing::Values("/dev/sda", "/dev/nvme0"));

TEST_F(ServiceSim, ArgumentsThatAreNotUtf8StillGiveOneValidDocument) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"identify", "/dev/\xff"}, 3},
        {{"status", "/dev/sda", "/dev/\xc0\xaf"}, 3},
        {{"smart", "/dev/\xe9"}, 3},
        {{"identify", "/dev/sda", "--\xff"}, 2},
        {{"firmware", "check", files_.path() + "/\xfe.bin"}, 6},
        {{"settings", "decode", files_.path() + "/\xfe", files_.path() + "/out"}, 6},
    };
    for (const Case& c : cases) {
        int status = -1;
        json doc = service_json(c.args, &status);
        ASSERT_FALSE(doc.is_discarded()) << hex_bytes(c.args.back());
        EXPECT_EQ(status, c.status) << hex_bytes(c.args.back());
        EXPECT_TRUE(is_utf8(doc.dump())) << hex_bytes(c.args.back());
        EXPECT_TRUE(doc.contains("error")) << doc.dump();
    }
}

}  // namespace
