// The outcome judgement on what Linux 6.1 (libata, AHCI) returned in the kernel tier; the
// kernel's side of these bytes is the tier's row sense-probe (tests/kernel/expected/
// sense-probe.out).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/ata_outcome.h"

namespace {

// One kernel answer, and what the judgement and the register extractor must make of it.
struct Captured {
    const char* what;
    unsigned char status;
    unsigned short driver_status;
    // Empty when the kernel wrote no sense data.
    std::vector<unsigned char> sense;
    bool ok;         // the verdict
    bool registers;  // ERROR and STATUS found in the sense data
    unsigned char error, ata_status;
};

// Builds an AtaOutcome as if the ioctl itself returned 0, so the verdict rests only on status,
// driver status and sense data. The sense vector must fit within AtaOutcome::sense, because it is
// copied whole.
AtaOutcome outcome_of(const Captured& c) {
    AtaOutcome o;
    o.result = 0;
    o.status = c.status;
    o.driver_status = c.driver_status;
    if (!c.sense.empty()) std::memcpy(o.sense, c.sense.data(), c.sense.size());
    o.sense_len = static_cast<int>(c.sense.size());
    return o;
}

TEST(AtaOutcomeRealKernel, JudgesWhatTheKernelReturned) {
    const Captured cases[] = {
        {"IDENTIFY DEVICE (12)", 0x00, 0x00, {}, true, false, 0, 0},
        {"IDENTIFY DEVICE (16, CK_COND), DRQ left set",
         0x02,
         0x08,
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x58, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         false,
         true,
         0x00,
         0x58},
        {"vendor receive 8Dh (12), aborted",
         0x02,
         0x08,
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D},
         false,
         true,
         0x04,
         0x41},
        {"CHECK POWER MODE (16, CK_COND)",
         0x02,
         0x08,
         {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
          0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50},
         true,
         true,
         0x00,
         0x50},
        {"SECURITY SET PASSWORD (12, flags 37h), aborted",
         0x02,
         0x08,
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x41, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         false,
         true,
         0x04,
         0x41},
        {"CRYPTO SCRAMBLE EXT (16), aborted",
         0x02,
         0x08,
         {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x41, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x70},
         false,
         true,
         0x04,
         0x41},
        {"READ NATIVE MAX ADDRESS EXT (16, CK_COND)",
         0x02,
         0x08,
         {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x01,
          0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x7F, 0x00, 0x00, 0x40, 0x50},
         true,
         true,
         0x00,
         0x50},
    };
    // The same bytes are held to both the verdict and the register extraction. The first case,
    // with no sense data, expects present to be false and error and status to be 0.
    for (const Captured& c : cases) {
        AtaOutcome o = outcome_of(c);
        EXPECT_EQ(ata_outcome_ok(o), c.ok) << c.what;
        AtaSenseRegisters r = ata_sense_registers(o.sense, o.sense_len);
        EXPECT_EQ(r.present, c.registers) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.status, c.ata_status) << c.what;
    }
}

}  // namespace
