// Judging ATA PASS-THROUGH outcomes, against sense data captured from real kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/ata_outcome.h"

namespace {

// Builds an AtaOutcome one field at a time from the raw values the kernel reports. At most 32
// sense bytes are copied into o.sense, but sense_len is set to the full vector size. The longest
// vector used here is kEmptyThenError at 24 bytes, so every row fits.
AtaOutcome outcome(int result, unsigned char status, unsigned short host, unsigned short driver,
                   std::vector<unsigned char> sense) {
    AtaOutcome o;
    o.result = result;
    o.status = status;
    o.host_status = host;
    o.driver_status = driver;
    // The empty check skips memcpy when there is no sense, because an empty vector's data() may be
    // null. o.sense then keeps whatever an AtaOutcome starts with, and sense_len is 0.
    if (!sense.empty()) std::memcpy(o.sense, sense.data(), sense.size() < 32 ? sense.size() : 32);
    o.sense_len = static_cast<int>(sense.size());
    return o;
}

// A 09h descriptor declaring no bytes, followed by a standard one whose STATUS has ERR: only the
// second is an ATA Status Return descriptor.
const std::vector<unsigned char> kEmptyThenError = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x10, 0x09, 0x00, 0x09, 0x0C,
                                                    0x00, 0x04, 0,    0,    0, 0, 0, 0,    0,    0,    0x40, 0x51};

// Every row uses ata_outcome_ok on raw kernel fields. Most failing rows share status 2 and driver
// status 8 with the CK_COND success row, so the verdict has to come from the sense bytes. A
// RECOVERED ERROR key alone does not decide it: the CK_COND row passes, while the rows that differ
// in the error or status register fail.
TEST(AtaOutcome, Judgement) {
    struct Case {
        const char* what;
        AtaOutcome o;
        bool ok;
    };
    // The rows cover no sense at all, fixed sense in its older and SAT forms, and descriptor
    // sense. Response code 0xF2 is accepted like 0x72, but 0x7F is not. A NO SENSE key is
    // accepted. BUSY, kernel refusal and host or driver time-outs fail even with no sense present.
    const Case cases[] = {
        {"IDENTIFY success, no sense", outcome(0, 0, 0, 0, {}), true},
        {"CK_COND success, descriptor sense with RECOVERED ERROR 00/1D",
         outcome(0, 2, 0, 8,
                 {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0x40, 0x50}),
         true},
        {"vendor receive aborted, older libata fixed sense",
         outcome(0, 2, 0, 8, {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x41, 0, 0, 0, 0, 0, 0, 0, 0x8D}), false},
        {"SECURITY SET PASSWORD aborted", outcome(0, 2, 0, 8, {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x41, 0xE0, 0}),
         false},
        {"aborted, SAT fixed sense with VALID",
         outcome(0, 2, 0, 8, {0xF0, 0, 0x0B, 0x04, 0x51, 0xE0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
        {"RECOVERED ERROR key but ERR in the SAT INFORMATION field",
         outcome(0, 2, 0, 8, {0xF0, 0, 0x01, 0x04, 0x51, 0xE0, 0, 0x0A, 0, 0, 0, 0, 0, 0x1D, 0, 0, 0, 0}), false},
        {"RECOVERED ERROR key, descriptor STATUS with ERR",
         outcome(0, 2, 0, 8,
                 {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x51}),
         false},
        {"RECOVERED ERROR key, descriptor STATUS with device fault",
         outcome(0, 2, 0, 8,
                 {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x70}),
         false},
        {"descriptor sense with response code bit 7 set",
         outcome(0, 2, 0, 8,
                 {0xF2, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x50}),
         true},
        {"ABORTED COMMAND in descriptor sense",
         outcome(0, 2, 0, 8,
                 {0x72, 0x0B, 0x00, 0x00, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x51}),
         false},
        {"NO SENSE key, STATUS 50h", outcome(0, 2, 0, 8, {0x70, 0, 0x00, 0, 0, 0, 0, 0x0A, 0x00, 0x50}), true},
        {"ATA descriptor of length 0, then a valid one with ERR", outcome(0, 2, 0, 8, kEmptyThenError), false},
        {"ILLEGAL REQUEST from the SCSI layer",
         outcome(0, 2, 0, 8, {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}), false},
        {"unknown response code", outcome(0, 2, 0, 8, {0x7F, 0, 0x01, 0, 0, 0, 0, 0x0A}), false},
        {"CHECK CONDITION without sense", outcome(0, 2, 0, 0, {}), false},
        {"BUSY", outcome(0, 0x08, 0, 0, {}), false},
        {"the kernel refused", outcome(-1, 0, 0, 0, {}), false},
        {"time-out reported as host status", outcome(0, 0, 0x03, 0, {}), false},
        {"driver time-out", outcome(0, 0, 0, 0x06, {}), false},
    };
    // All rows share one assertion, so the streamed label names the row that failed.
    for (const Case& c : cases) EXPECT_EQ(ata_outcome_ok(c.o), c.ok) << c.what;
}

// ata_sense_registers takes raw bytes and a length and returns the error and status registers
// wherever each layout keeps them. By the expected values: older fixed sense holds them at bytes 8
// and 9, SAT fixed sense at bytes 3 and 4, and a descriptor starting at byte 8 holds them at bytes
// 11 and 21.
TEST(AtaOutcome, SenseRegistersInEachLayout) {
    struct Case {
        const char* what;
        std::vector<unsigned char> sense;
        bool present;
        unsigned char error, status;
    };
    // Descriptors are walked by their own length: the next one starts at offset plus 2 plus the
    // length byte. In "after another descriptor", 8+2+4 puts the ATA descriptor at 14, with error
    // at 17 and status at 27. In kEmptyThenError, 8+2+0 puts it at 10. In the last row, 8+2+0x20 =
    // 42 lies past the 24 bytes written, so the 09h at index 10 is never reached. A length other
    // than 0Ch is not accepted.
    const Case cases[] = {
        {"older fixed", {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x41, 0xE0, 0}, true, 0x04, 0x41},
        {"SAT fixed", {0xF0, 0, 0x0B, 0x04, 0x51, 0xE0, 0, 0x0A, 0, 0, 0, 0}, true, 0x04, 0x51},
        {"descriptor",
         {0x72, 0x0B, 0, 0, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x51},
         true,
         0x04,
         0x51},
        {"descriptor list without the ATA descriptor",
         {0x72, 0x0B, 0, 0, 0, 0, 0, 0x06, 0x02, 0x04, 0, 0, 0, 0},
         false,
         0,
         0},
        {"descriptor cut short by the length written",
         {0x72, 0x0B, 0, 0, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0x04},
         false,
         0,
         0},
        {"too short to hold anything", {0x70, 0, 0x0B}, false, 0, 0},
        {"ATA descriptor of length 0 skipped by its length", kEmptyThenError, true, 0x04, 0x51},
        {"ATA descriptor of a length other than 0Ch",
         {0x72, 0x01, 0, 0, 0, 0, 0, 0x10, 0x09, 0x0E, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x51, 0, 0},
         false,
         0,
         0},
        {"ATA descriptor after another descriptor",
         {0x72, 0x01, 0, 0,    0, 0, 0, 0x14, 0x02, 0x04, 0xAA, 0xAA, 0xAA, 0xAA,
          0x09, 0x0C, 0, 0x04, 0, 0, 0, 0,    0,    0,    0,    0,    0x40, 0x51},
         true,
         0x04,
         0x51},
        {"a descriptor running past the sense written hides the rest",
         {0x72, 0x01, 0, 0, 0, 0, 0, 0x10, 0x02, 0x20, 0x09, 0x0C, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x51},
         false,
         0,
         0},
    };
    // The error and status are compared even when present is false, so an absent result must also
    // come back as zeros.
    for (const Case& c : cases) {
        AtaSenseRegisters r = ata_sense_registers(c.sense.data(), static_cast<int>(c.sense.size()));
        EXPECT_EQ(r.present, c.present) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

// The category refines the yes/no verdict. The loop also checks that ata_outcome_ok is true
// exactly when the category is Ok, which ties the two functions together.
TEST(AtaOutcome, Category) {
    using C = AtaOutcomeCategory;
    struct Case {
        const char* what;
        AtaOutcome o;
        C category;
    };
    // outcome() never sets error_number, so the refused row sets a nonzero one by hand. This is
    // the only row that carries one.
    AtaOutcome refused = outcome(-1, 0, 0, 0, {});
    refused.error_number = 5;
    // Transport covers host and driver time-outs and BUSY, none of which bring sense. CHECK
    // CONDITION with no sense, a 3-byte sense and an unknown response code are UnreadableSense.
    // DriveError needs registers that can be read and that show the command failed.
    const Case cases[] = {
        {"IDENTIFY success, no sense", outcome(0, 0, 0, 0, {}), C::Ok},
        {"CHECK POWER MODE success, CK_COND descriptor sense",
         outcome(0, 2, 0, 8,
                 {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0x40, 0x50}),
         C::Ok},
        {"the kernel refused", refused, C::RefusedByKernel},
        {"host time-out", outcome(0, 0, 0x03, 0, {}), C::Transport},
        {"driver time-out", outcome(0, 0, 0, 0x06, {}), C::Transport},
        {"BUSY", outcome(0, 0x08, 0, 0, {}), C::Transport},
        {"vendor receive 8Dh aborted",
         outcome(0, 2, 0, 8, {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x41, 0, 0, 0, 0, 0, 0, 0, 0x8D}), C::DriveError},
        {"SECURITY SET PASSWORD aborted", outcome(0, 2, 0, 8, {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x41, 0xE0, 0}),
         C::DriveError},
        {"RECOVERED ERROR key, SAT fixed STATUS with ERR",
         outcome(0, 2, 0, 8, {0xF0, 0, 0x01, 0x04, 0x51, 0xE0, 0, 0x0A, 0, 0, 0, 0, 0, 0x1D, 0, 0, 0, 0}),
         C::DriveError},
        {"ATA descriptor of length 0, then a valid one with ERR", outcome(0, 2, 0, 8, kEmptyThenError), C::DriveError},
        {"CHECK CONDITION without sense", outcome(0, 2, 0, 0, {}), C::UnreadableSense},
        {"sense shorter than its header", outcome(0, 2, 0, 8, {0x70, 0, 0x0B}), C::UnreadableSense},
        {"unknown response code", outcome(0, 2, 0, 8, {0x7F, 0, 0x01, 0, 0, 0, 0, 0x0A}), C::UnreadableSense},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ata_outcome_category(c.o), c.category) << c.what;
        EXPECT_EQ(ata_outcome_ok(c.o), c.category == C::Ok) << c.what;
    }
}

}  // namespace
