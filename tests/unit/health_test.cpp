// SPDX-License-Identifier: Apache-2.0
// Drive health: the SMART attribute and NVMe health log decoders, the drive table, and reading a
// simulated drive's health through the real transports.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include <morrowkeep/device/nvme_passthru.h>
#include <morrowkeep/health/drive_health.h>
#include <morrowkeep/health/drive_table.h>
#include <morrowkeep/health/nvme_health.h>
#include <morrowkeep/health/smart_attributes.h>
#include "sim/model/machine.h"
#include <morrowkeep/sys/sys.h>

namespace {

// One attribute as put_entries lays it out; only the low 48 bits of raw reach the sector.
struct Entry {
    unsigned id;
    uint16_t flags;
    unsigned value, worst;
    uint64_t raw;
};

// Entries are laid out 12 bytes apart from offset 2: id, then flags little-endian in bytes 1 and
// 2, then value and worst, then raw's low 6 bytes little-endian in bytes 5 to 10. Byte 11 stays 0.
// Index 42 would start at byte 506 and run past 512, so at most 42 entries fit.
void put_entries(unsigned char* sector, const std::vector<Entry>& entries) {
    std::memset(sector, 0, 512);
    sector[0] = 0x10;
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned char* e = sector + 2 + i * 12;
        e[0] = static_cast<unsigned char>(entries[i].id);
        e[1] = static_cast<unsigned char>(entries[i].flags);
        e[2] = static_cast<unsigned char>(entries[i].flags >> 8);
        e[3] = static_cast<unsigned char>(entries[i].value);
        e[4] = static_cast<unsigned char>(entries[i].worst);
        for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<unsigned char>(entries[i].raw >> (8 * b));
    }
}

// Thresholds use the same 12-byte stride from offset 2, with only the id and the threshold in each
// entry's first two bytes.
void put_thresholds(unsigned char* sector, const std::vector<std::pair<unsigned, unsigned>>& thresholds) {
    std::memset(sector, 0, 512);
    sector[0] = 0x10;
    for (size_t i = 0; i < thresholds.size(); ++i) {
        sector[2 + i * 12] = static_cast<unsigned char>(thresholds[i].first);
        sector[3 + i * 12] = static_cast<unsigned char>(thresholds[i].second);
    }
}

// The last byte is set so all 512 bytes add to 0 modulo 256. For example, if bytes 0 to 510 sum to
// 37h, byte 511 becomes C9h.
void seal(unsigned char* sector) {
    unsigned char sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<unsigned char>(sum + sector[i]);
    sector[511] = static_cast<unsigned char>(-sum);
}

DriveTable standard_table() {
    DriveTable t;
    std::vector<std::string> errors;
    EXPECT_TRUE(t.add(builtin_drive_table(), "builtin", &errors));
    // gtest evaluates the streamed message only on failure, so errors.front() is read only when
    // errors is not empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
    return t;
}

}  // namespace

// Each attribute's state from its value, worst and threshold; thresholds are matched by id.
TEST(SmartAttributesDecode, StateOfEachAttribute) {
    struct Case {
        const char* what;
        unsigned value, worst, threshold;
        bool failing_now, failed_in_past;
    };
    // failing_now holds when value is at or below a non-zero threshold, and failed_in_past when
    // worst is. Value 90 with worst 9 against threshold 10 is past only; threshold 0 is neither,
    // even at value 0.
    const Case cases[] = {
        {"well above its threshold", 100, 100, 10, false, false},
        {"at its threshold: failing now", 10, 10, 10, true, true},
        {"below its threshold", 3, 3, 10, true, true},
        {"one above: not yet", 11, 11, 10, false, false},
        {"recovered, but worst went below once: failed in the past only", 90, 9, 10, false, true},
        {"threshold 0 never fails, even at value 0", 0, 0, 0, false, false},
    };
    DriveTable table = standard_table();
    for (const Case& c : cases) {
        unsigned char data[512], thresholds[512];
        // Attribute 9 comes first in data and last in thresholds, so matching by position would
        // give each attribute the other's threshold. Attribute 9's raw 77 is what power_on_hours
        // must show.
        put_entries(data, {{9, 0x0032, 100, 100, 77}, {5, 0x0033, c.value, c.worst, 120}});
        // The thresholds sector lists its ids in another order.
        put_thresholds(thresholds, {{5, c.threshold}, {9, 0}});
        seal(data);
        seal(thresholds);
        SmartAttributes s = decode_smart_attributes(data, thresholds, table, "Some Drive");
        ASSERT_EQ(s.attributes.size(), 2u) << c.what;
        // The output keeps the data sector's order, so index 1 is attribute 5.
        const SmartAttribute& a = s.attributes[1];
        EXPECT_EQ(a.id, 5u) << c.what;
        EXPECT_EQ(a.name, "Reallocated_Sector_Ct") << c.what;
        EXPECT_EQ(a.threshold, c.threshold) << c.what;
        EXPECT_TRUE(a.prefailure()) << c.what;
        EXPECT_EQ(a.raw, 120u) << c.what;
        EXPECT_EQ(a.failing_now(), c.failing_now) << c.what;
        EXPECT_EQ(a.failed_in_past(), c.failed_in_past) << c.what;
        EXPECT_EQ(s.any_failing_now(), c.failing_now) << c.what;
        EXPECT_TRUE(s.data_checksum_ok && s.thresholds_checksum_ok) << c.what;
        EXPECT_TRUE(s.has_power_on_hours) << c.what;
        EXPECT_EQ(s.power_on_hours, 77u) << c.what;
    }
}

TEST(SmartAttributesDecode, TemperatureRawAndChecksums) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool has_temperature;
        int celsius;
    };
    // 43 is 2Bh, the low byte of 0x003C0012002B. The 48-bit case has no temperature attribute and
    // checks that the whole raw value comes back.
    const Case cases[] = {
        {"194's raw low byte; the bytes above hold limits", {{194, 0x22, 65, 50, 0x003C0012002Bull}}, true, 43},
        {"190 where there is no 194", {{190, 0x22, 65, 50, 38}}, true, 38},
        {"194 wins over 190 whatever their order", {{194, 0x22, 65, 50, 41}, {190, 0x22, 65, 50, 38}}, true, 41},
        {"no temperature attribute", {{9, 0x32, 100, 100, 5}}, false, 0},
        {"a 48-bit raw value", {{241, 0x32, 100, 100, 0xFFFFFFFFFFFFull}}, false, 0},
    };
    DriveTable table = standard_table();
    for (const Case& c : cases) {
        unsigned char data[512];
        put_entries(data, c.entries);
        seal(data);
        SmartAttributes s = decode_smart_attributes(data, nullptr, table, "Tarvik SSD TS512");
        EXPECT_EQ(s.has_temperature, c.has_temperature) << c.what;
        if (c.has_temperature) {
            EXPECT_EQ(s.temperature_celsius, c.celsius) << c.what;
        }
        // Order is kept and raw is not cut short, so the last entry comes back with its full raw
        // value.
        EXPECT_EQ(s.attributes.back().raw, c.entries.back().raw) << c.what;
        EXPECT_TRUE(s.data_checksum_ok) << c.what;
        EXPECT_FALSE(s.thresholds_checksum_ok) << c.what;  // none given
        // Flipping one bit breaks the seal, whatever byte 100 held.
        data[100] ^= 1;
        EXPECT_FALSE(decode_smart_attributes(data, nullptr, table, "x").data_checksum_ok) << c.what;
    }
}

TEST(SmartVerdictRegisters, OnlyTheTwoSignaturesAreVerdicts) {
    struct Case {
        uint64_t lba;
        SmartVerdict verdict;
    };
    // Only bits 8 to 23 decide: C2h in bits 16-23 with 4Fh in bits 8-15 passes, and 2Ch with F4h
    // fails. The two swapped give Unknown, and bits 0-7 and those above 23 are ignored.
    const Case cases[] = {
        {0xC24F00, SmartVerdict::Passed},   {0x2CF400, SmartVerdict::Failing}, {0xC24FAA, SmartVerdict::Passed},
        {0x000000, SmartVerdict::Unknown},  {0x2C4F00, SmartVerdict::Unknown}, {0xC2F400, SmartVerdict::Unknown},
        {0x12C24F00, SmartVerdict::Passed},  // LBA bits 31..24 are not part of it
    };
    for (const Case& c : cases) EXPECT_EQ(smart_verdict_from_lba(c.lba), c.verdict) << std::hex << c.lba;
}

TEST(NvmeHealthDecode, FieldsAndUnits) {
    // Multi-byte fields are little-endian: bytes 1 and 2 give 013Ch = 316, and bytes 128 and 129
    // give 2710h = 10000. Byte 72 set to 1 is bit 64 of the 16-byte field at offset 64.
    unsigned char log[512] = {};
    log[0] = 0x05;
    log[1] = 0x3C;  // 316 K
    log[2] = 0x01;
    log[3] = 7;
    log[4] = 10;
    log[5] = 120;                      // may pass 100
    log[32] = 3;                       // data units read: 3
    std::memset(log + 48, 0xFF, 16);   // written: 2^128 - 1
    log[64 + 8] = 1;                   // host reads: 2^64
    log[112] = 0x39;                   // power cycles 57
    log[128] = 0x10, log[129] = 0x27;  // power-on hours 10000
    log[144] = 4;                      // unsafe shutdowns
    log[160] = 2;                      // media errors
    log[176] = 9;                      // error log entries
    NvmeHealth h = decode_nvme_health(log);
    EXPECT_EQ(h.critical_warning, 0x05);
    // Bits 0 and 2 of 05h are set and are named in bit order. Bits 6 and 7 are named as reserved
    // rather than dropped.
    EXPECT_EQ(critical_warning_names(h.critical_warning), (std::vector<std::string>{"available_spare", "reliability"}));
    // 316 K less 273 is 43.
    EXPECT_EQ(h.temperature_celsius(), 43);
    EXPECT_EQ(h.available_spare, 7u);
    EXPECT_EQ(h.spare_threshold, 10u);
    EXPECT_EQ(h.percentage_used, 120u);
    EXPECT_EQ(h.data_units_read.decimal(), "3");
    bool exact = false;
    // 3 units give 1536000 bytes, so each unit is 512000 bytes. times reports exact false when the
    // product overflows, as it does for 2^128 - 1 units.
    EXPECT_EQ(h.data_units_read.times(kNvmeDataUnitBytes, &exact).decimal(), "1536000");
    EXPECT_TRUE(exact);
    EXPECT_EQ(h.data_units_written.decimal(), "340282366920938463463374607431768211455");
    EXPECT_EQ(h.data_units_written.saturated64(), UINT64_MAX);
    h.data_units_written.times(kNvmeDataUnitBytes, &exact);
    EXPECT_FALSE(exact);
    EXPECT_EQ(h.host_read_commands.decimal(), "18446744073709551616");
    EXPECT_FALSE(h.host_read_commands.fits64());
    EXPECT_EQ(h.power_cycles.decimal(), "57");
    EXPECT_EQ(h.power_on_hours.saturated64(), 10000u);
    EXPECT_EQ(h.unsafe_shutdowns.low, 4u);
    EXPECT_EQ(h.media_errors.low, 2u);
    EXPECT_EQ(h.error_log_entries.low, 9u);
    EXPECT_EQ(critical_warning_names(0xC0), (std::vector<std::string>{"reserved_bit_6", "reserved_bit_7"}));
    EXPECT_TRUE(critical_warning_names(0).empty());
}

TEST(DriveTableParse, BadLinesAreReportedWithTheirNumberAndLeftOut) {
    struct Case {
        const char* what;
        const char* text;
        bool ok;
        std::string error;  // the first one
    };
    // Line numbers are one-based and count blank and comment lines, and each message is prefixed
    // with the name given to add. A 20-digit id is rejected rather than wrapped into 1..255.
    const Case cases[] = {
        {"entries, comments and blank lines", "# c\n\nattribute 5 Name_One\n  attribute  6  Name-Two  \n", true, ""},
        {"no line end at the end", "attribute 5 Name_One", true, ""},
        {"CR LF line ends", "attribute 5 Name_One\r\nattribute 6 Two\r\n", true, ""},
        {"an unknown keyword", "attribute 5 A\nname 6 B\n", false, "t:2: not an entry (attribute ID NAME [MODEL])"},
        {"id 0", "attribute 0 A\n", false, "t:1: the attribute id is not a number from 1 to 255"},
        {"id 256", "attribute 256 A\n", false, "t:1: the attribute id is not a number from 1 to 255"},
        {"id not a number", "attribute 0x05 A\n", false, "t:1: the attribute id is not a number from 1 to 255"},
        {"a huge id does not overflow", "attribute 99999999999999999999 A\n", false,
         "t:1: the attribute id is not a number from 1 to 255"},
        {"no name", "attribute 5\n", false, "t:1: the name is not 1 to 40 letters, digits, '_' or '-'"},
        {"a name with other characters", "attribute 5 A/B\n", false,
         "t:1: the name is not 1 to 40 letters, digits, '_' or '-'"},
        {"a star inside the model", "attribute 5 A Tar*vik\n", false,
         "t:1: the model is not printable text of at most 40 characters, '*' only at its end"},
        {"a control byte in the model", "attribute 5 A Tar\x01vik\n", false,
         "t:1: the model is not printable text of at most 40 characters, '*' only at its end"},
    };
    for (const Case& c : cases) {
        DriveTable t;
        std::vector<std::string> errors;
        EXPECT_EQ(t.add(c.text, "t", &errors), c.ok) << c.what;
        EXPECT_EQ(errors.empty(), c.ok) << c.what;
        if (!c.error.empty() && !errors.empty()) {
            EXPECT_EQ(errors.front(), c.error) << c.what;
        }
    }
    // The good lines of a table with a bad one still count.
    DriveTable t;
    std::vector<std::string> errors;
    // add returns false on any bad line but still keeps the good lines before and after it.
    EXPECT_FALSE(t.add("attribute 5 Good\nbad line\nattribute 6 Also_Good\n", "admin.txt", &errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "admin.txt:2: not an entry (attribute ID NAME [MODEL])");
    EXPECT_EQ(t.name("any", 5), "Good");
    EXPECT_EQ(t.name("any", 6), "Also_Good");
}

TEST(DriveTableParse, ANulByteInTheTextIsABadLine) {
    DriveTable t;
    std::vector<std::string> errors;
    const char text[] = "attribute 5 A\0B\nattribute 6 C\n";
    EXPECT_FALSE(t.add(std::string(text, sizeof text - 1), "t", &errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "t:1: a NUL byte in the line");
    EXPECT_EQ(t.name("x", 6), "C");
}

TEST(DriveTableNames, ModelEntriesAndLaterTablesWin) {
    DriveTable t = standard_table();
    std::vector<std::string> errors;
    ASSERT_TRUE(
        t.add("attribute 5 Admin_Realloc\n"
              "attribute 200 Site_Counter Tarvik SSD TS512\n"
              "attribute 177 Site_Wear Tarvik SSD*\n",
              "/etc/morrowkeep/drive_table.txt", &errors));
    struct Case {
        const char* model;
        unsigned id;
        const char* name;
    };
    // Standard names hold unless a later table names the same id, and entries with a model win
    // over those without. For TS512, id 177 keeps the standard table's name over the admin's
    // shorter Tarvik SSD* prefix. A model without '*' matches only exactly, so TS5120 gets no name
    // for id 200.
    const Case cases[] = {
        {"Other Drive", 9, "Power_On_Hours"},
        {"Other Drive", 5, "Admin_Realloc"},  // a later table overrides the standard name
        {"Other Drive", 177, "Wear_Leveling_Count"},
        {"Tarvik SSD TS512", 177, "Wear_Range_Delta"},  // a longer prefix beats a shorter one
        {"Tarvik SSD TX1", 177, "Site_Wear"},
        {"Tarvik SSD TS512", 169, "Remaining_Life_Percent"},
        {"Other Drive", 169, "Unknown_Attribute"},
        {"Tarvik SSD TS512", 200, "Site_Counter"},  // exact model
        {"Tarvik SSD TS5120", 200, "Unknown_Attribute"},
        {"Tarvik SSD TS512", 250, "Unknown_Attribute"},
    };
    for (const Case& c : cases) EXPECT_EQ(t.name(c.model, c.id), c.name) << c.model << " " << c.id;
}

// Each test starts on a reset machine. drive() dereferences find, so only drives the reset machine
// holds can be named.
class HealthRead : public ::testing::Test {
protected:
    void SetUp() override { sim::machine().reset(); }
    sim::Drive& drive(const char* path) { return *sim::machine().find(path); }
    DriveHealth read(const char* path) {
        int fd = sys_open(path, O_RDONLY);
        EXPECT_GE(fd, 0);
        // A path containing nvme goes through the NVMe reader; any other path goes through the ATA
        // one, with the drive's model key for the table's model entries. The descriptor is closed
        // before returning, and a failed open only marks the test failed.
        DriveHealth h = std::string(path).find("nvme") != std::string::npos
                            ? read_nvme_health(fd)
                            : read_ata_health(fd, standard_table(), drive(path).get("model"));
        sys_close(fd);
        return h;
    }
};

TEST_F(HealthRead, SataDrives) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> keys;
        bool read;
        bool failing;
        SmartVerdict verdict;
        std::string failure;
    };
    // smart-attributes reads as id:value:worst:threshold:raw, so 5:10:10:10:300 puts attribute 5
    // at its threshold of 10. A refused READ THRESHOLDS leaves the health unread, but the verdict
    // is already Passed.
    const Case cases[] = {
        {"healthy", {}, true, false, SmartVerdict::Passed, ""},
        {"the drive's verdict", {{"smart-verdict", "failing"}}, true, true, SmartVerdict::Failing, ""},
        {"an attribute at its threshold",
         {{"smart-attributes", "5:10:10:10:300"}},
         true,
         true,
         SmartVerdict::Passed,
         ""},
        {"failed in the past only", {{"smart-attributes", "5:100:9:10:300"}}, true, false, SmartVerdict::Passed, ""},
        {"RETURN STATUS aborted",
         {{"fail", "smart-return-status"}},
         false,
         false,
         SmartVerdict::Unknown,
         "SMART RETURN STATUS: the drive aborted the command"},
        {"READ THRESHOLDS refused by the kernel",
         {{"refuse", "smart-read-thresholds"}},
         false,
         false,
         SmartVerdict::Passed,
         "SMART READ THRESHOLDS: the kernel refused it"},
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        for (const auto& [k, v] : c.keys) drive("/dev/sda").set(k, v);
        DriveHealth h = read("/dev/sda");
        EXPECT_EQ(h.read, c.read) << c.what << ": " << h.failure;
        EXPECT_EQ(h.failing(), c.failing) << c.what;
        EXPECT_EQ(h.verdict, c.verdict) << c.what;
        // compare on a prefix of length 0 is always 0, so an empty failure leaves the message
        // unchecked.
        EXPECT_EQ(h.failure.compare(0, c.failure.size(), c.failure), 0) << c.what << ": " << h.failure;
        if (!c.read) continue;
        int celsius = 0;
        uint64_t hours = 0;
        // These are the reset drive's own readings: 35 degrees and 1234 hours.
        EXPECT_TRUE(h.temperature_celsius(&celsius)) << c.what;
        EXPECT_EQ(celsius, 35) << c.what;
        EXPECT_TRUE(h.power_on_hours(&hours)) << c.what;
        EXPECT_EQ(hours, 1234u) << c.what;
        EXPECT_TRUE(h.warnings.empty()) << c.what;
    }
}

TEST_F(HealthRead, NvmeWarningBits) {
    // Each of the 8 warning bits on its own, reserved ones included, makes the drive failing with
    // exactly one reason.
    for (unsigned bit = 0; bit < 8; ++bit) {
        sim::machine().reset();
        drive("/dev/nvme0").set("critical-warning", std::to_string(1u << bit));
        DriveHealth h = read("/dev/nvme0");
        ASSERT_TRUE(h.read) << h.failure;
        EXPECT_TRUE(h.failing()) << bit;
        ASSERT_EQ(h.failing_reasons().size(), 1u) << bit;
    }
    sim::machine().reset();
    drive("/dev/nvme0").set("temperature", "41");
    drive("/dev/nvme0").set("media-errors", "6");
    DriveHealth h = read("/dev/nvme0");
    ASSERT_TRUE(h.read);
    EXPECT_FALSE(h.failing());
    EXPECT_EQ(h.log.temperature_celsius(), 41);
    EXPECT_EQ(h.log.media_errors.low, 6u);
    EXPECT_EQ(h.log.available_spare, 100u);
    EXPECT_EQ(h.log.spare_threshold, 10u);
    // nsid 4294967295 is FFFFFFFFh. The 7Fh in cdw10's upper half is 128 dwords less one, which
    // matches the 512 bytes of len.
    EXPECT_EQ(drive("/dev/nvme0").log.back(), "nvme opcode=02 nsid=4294967295 cdw10=007F0002 cdw12=00000000 len=512");
    // The key is set without a reset, so the earlier temperature and media-errors keys remain.
    drive("/dev/nvme0").set("fail", "get-log-health");
    h = read("/dev/nvme0");
    EXPECT_FALSE(h.read);
    EXPECT_EQ(h.failure.compare(0, 14, "Get Log Page: "), 0) << h.failure;
}

// The attribute's own flags decide what its threshold means: pre-failure (bit 0) at or below it is
// the drive failing; old-age there is a warning that leaves the drive passing.
TEST_F(HealthRead, OldAgeAttributesAtTheirThresholdAreAdvisory) {
    struct Case {
        const char* attributes;
        bool failing;
        size_t warnings;
    };
    // A sixth field gives flags. With bit 0 clear (0032h or 0000h), a value at or below 40 is one
    // warning and 41 is none. With bit 0 set, or with no flags at all, the attribute fails. Both
    // together give failing plus one warning, and threshold 0 gives neither.
    const Case cases[] = {
        {"190:40:40:40:0:0x0032", false, 1},
        {"190:39:39:40:0:0x0000", false, 1},
        {"190:41:41:40:0:0x0032", false, 0},
        {"5:10:10:10:300:0x0033", true, 0},
        {"5:10:10:10:300:0x0001", true, 0},
        {"5:10:10:10:300", true, 0},  // a threshold without flags: pre-failure
        {"5:10:10:10:300:0x0033,190:40:40:40:0:0x0032", true, 1},
        {"190:40:40:0:0:0x0032", false, 0},  // a threshold of 0 never fails
    };
    for (const Case& c : cases) {
        sim::machine().reset();
        drive("/dev/sda").set("smart-attributes", c.attributes);
        DriveHealth h = read("/dev/sda");
        ASSERT_TRUE(h.read) << c.attributes << h.failure;
        EXPECT_EQ(h.failing(), c.failing) << c.attributes;
        EXPECT_EQ(h.warnings.size(), c.warnings) << c.attributes;
        // Old-age attribute 190 must never show among the failing reasons, even when attribute 5
        // makes the drive fail.
        for (const std::string& reason : h.failing_reasons())
            EXPECT_EQ(reason.find("attribute 190"), std::string::npos) << c.attributes << ": " << reason;
    }
}
