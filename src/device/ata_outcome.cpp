/*
 * Reads SCSI sense data that came back with an ATA pass-through and sorts the kernel's report into
 * one category. ata_outcome_category checks the ioctl result first, then host, driver and SCSI
 * status, then the sense key. Last come the ATA ERR and DF bits, which ata_sense_registers digs
 * out. ata_outcome_ok reduces the category to a yes or no.
 */
#include "device/ata_outcome.h"

namespace {

enum : unsigned char {
    kStatusGood = 0x00,
    kStatusCheckCondition = 0x02,
    kSenseNoSense = 0x0,
    kSenseRecoveredError = 0x1,
    kAtaErr = 0x01,
    kAtaDf = 0x20,
    kDriverSense = 0x08,
    kAtaStatusReturn = 0x09,        // descriptor code
    kAtaStatusReturnLength = 0x0C,  // its additional length
};

// SCSI response codes: 0x72 and 0x73 are descriptor sense (current or deferred), 0x70 and 0x71 are
// fixed sense.
bool descriptor_format(unsigned char code) { return code == 0x72 || code == 0x73; }
bool fixed_format(unsigned char code) { return code == 0x70 || code == 0x71; }

}  // namespace

AtaSenseRegisters ata_sense_registers(const unsigned char* s, int len) {
    AtaSenseRegisters r;
    if (len < 8) return r;
    // Bit 7 is masked off: in fixed sense it is the VALID bit, tested below.
    unsigned char code = s[0] & 0x7F;
    if (descriptor_format(code)) {
        // Byte 7 is the additional sense length, so the descriptors end at 8 plus it, cut to the
        // bytes actually held. For example, s[7] = 14 with len 32 gives end 22.
        int end = 8 + s[7];
        if (end > len) end = len;
        // Each descriptor is its code, its additional length and that many bytes; only an ATA
        // Status Return descriptor of the standard length is read, and never past its own end.
        for (int at = 8; at + 1 < end; at += 2 + s[at + 1]) {
            // A descriptor that claims more bytes than remain ends the scan instead of being read.
            if (at + 2 + s[at + 1] > end) break;
            if (s[at] == kAtaStatusReturn && s[at + 1] == kAtaStatusReturnLength) {
                r.present = true;
                // Within the descriptor, ERROR sits at offset 3 and STATUS at offset 13.
                r.error = s[at + 3];
                r.status = s[at + 13];
                return r;
            }
        }
        return r;
    }
    if (fixed_format(code)) {
        if (s[0] & 0x80) {
            // INFORMATION field holds ERROR, STATUS, DEVICE, COUNT.
            r.present = true;
            r.error = s[3];
            r.status = s[4];
        } else if (len >= 10) {
            r.present = true;
            r.error = s[8];
            r.status = s[9];
        }
    }
    return r;
}

AtaOutcomeCategory ata_outcome_category(const AtaOutcome& o) {
    using C = AtaOutcomeCategory;
    if (o.result < 0) return C::RefusedByKernel;
    if (o.host_status != 0) return C::Transport;
    // The low nibble is the driver status; DRIVER_SENSE (0x08) only says that sense was returned,
    // so it is not a failure.
    if ((o.driver_status & 0x0F) != 0 && (o.driver_status & 0x0F) != kDriverSense) return C::Transport;
    // Capped at 32, the size of the sense buffer, so a larger reported length never reads past it.
    int len = o.sense_len > 32 ? 32 : o.sense_len;
    // GOOD with sense data does not return here; it falls through, and its sense is judged like
    // CHECK CONDITION's.
    if (o.status == kStatusGood && len == 0) return C::Ok;
    if (o.status != kStatusGood && o.status != kStatusCheckCondition) return C::Transport;
    if (len < 8) return C::UnreadableSense;
    unsigned char code = o.sense[0] & 0x7F;
    unsigned char key;
    if (descriptor_format(code))
        key = o.sense[1] & 0x0F;
    else if (fixed_format(code))
        key = o.sense[2] & 0x0F;
    else
        return C::UnreadableSense;
    // These two keys still allow success, because a command that asks for its registers (CK_COND)
    // ends with CHECK CONDITION even when it worked. The ATA status then decides.
    if (key != kSenseNoSense && key != kSenseRecoveredError) return C::DriveError;
    AtaSenseRegisters regs = ata_sense_registers(o.sense, len);
    if (regs.present && (regs.status & (kAtaErr | kAtaDf))) return C::DriveError;
    return C::Ok;
}

bool ata_outcome_ok(const AtaOutcome& o) { return ata_outcome_category(o) == AtaOutcomeCategory::Ok; }
