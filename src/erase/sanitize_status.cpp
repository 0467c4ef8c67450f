/*
 * Decodes IDENTIFY word 59 into sanitize support and sends SANITIZE STATUS EXT, turning its
 * returned COUNT and LBA registers into an AtaSanitizeStatus. A technique counts only when the
 * feature-set bit is also set. The status read clears the last command outcome first, so a failure
 * reports this command's category and reason.
 */
#include <morrowkeep/erase/sanitize_status.h>

#include <morrowkeep/device/command_outcome.h>
#include <morrowkeep/vendor/catalogue.h>
#include "device/ata_return.h"

namespace {

const int kSanitizeWord = 59;
enum : uint16_t { kFeatureSet = 0x1000, kCryptoScramble = 0x2000, kBlockErase = 0x8000 };
enum : uint16_t { kCompletedWithoutError = 0x8000, kInProgress = 0x4000 };

}  // namespace

bool ata_sanitize_supported(const AtaIdentifyData& id) { return (id.word(kSanitizeWord) & kFeatureSet) != 0; }

bool ata_sanitize_technique_supported(const AtaIdentifyData& id, AtaSanitizeTechnique technique) {
    uint16_t bit = technique == AtaSanitizeTechnique::BlockErase ? kBlockErase : kCryptoScramble;
    return ata_sanitize_supported(id) && (id.word(kSanitizeWord) & bit) != 0;
}

std::string ata_sanitize_unsupported_reason(const AtaIdentifyData& id, AtaSanitizeTechnique technique) {
    // An empty string means the technique is available, so callers can test for emptiness.
    if (ata_sanitize_technique_supported(id, technique)) return "";
    if (!ata_sanitize_supported(id)) return "does not support the sanitize feature set (IDENTIFY word 59)";
    return technique == AtaSanitizeTechnique::BlockErase ? "does not support BLOCK ERASE EXT (IDENTIFY word 59)"
                                                         : "does not support CRYPTO SCRAMBLE EXT (IDENTIFY word 59)";
}

AtaSanitizeStatus read_ata_sanitize_status(int fd) {
    AtaSanitizeStatus s;
    AtaReturnRegisters r;
    clear_last_command_outcome();
    s.read = SanitizeStatusExt16(fd, &r);
    if (!s.read) {
        const CommandOutcome& o = last_command_outcome();
        s.drive_error = o.category == CommandCategory::DriveError;
        s.timed_out = o.category == CommandCategory::TimedOut;
        s.reason = command_outcome_reason(o);
        // Keeps the reason non-empty whenever read is false.
        if (s.reason.empty()) s.reason = "the command failed";
        return s;
    }
    s.in_progress = (r.count & kInProgress) != 0;
    s.completed = (r.count & kCompletedWithoutError) != 0;
    // Scales the low 16 LBA bits to 0–100: for example, 0x8000 gives 32768*100/65535 = 50, and
    // FFFFh gives 100.
    s.percent = static_cast<unsigned>((r.lba & 0xFFFF) * 100 / 0xFFFF);
    return s;
}
