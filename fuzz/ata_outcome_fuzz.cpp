// The outcome judgement on arbitrary SCSI status, host and driver status and sense bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/ata_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    AtaOutcome o;
    o.result = static_cast<int8_t>(data[0]);
    o.status = data[1];
    o.host_status = static_cast<unsigned short>(data[2] | data[3] << 8);
    o.driver_status = static_cast<unsigned short>(data[4] | data[5] << 8);
    o.sense_len = data[6];  // may claim more than the 32 bytes there are
    size_t n = size - 7 < sizeof o.sense ? size - 7 : sizeof o.sense;
    std::memcpy(o.sense, data + 7, n);
    bool ok = ata_outcome_ok(o);
    AtaSenseRegisters r = ata_sense_registers(o.sense, n);
    // A success never carries an ATA STATUS with ERR or DF.
    if (ok && r.present && (r.status & 0x21) && o.sense_len >= static_cast<int>(n)) __builtin_trap();
    if (ok && o.result < 0) __builtin_trap();
    return 0;
}
