// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/health/smart_attributes.h>

#include <morrowkeep/device/byte_order.h>

namespace {

// Each 12-byte attribute entry sits after a 2-byte revision word, 30 slots in all; slot 3 starts
// at 2 + 3 * 12 = 38.
const int kTable = 2, kEntry = 12, kSlots = 30;

// Assembles bytes 5 to 10 of an entry as a little-endian value: the loop starts from byte 10, so
// byte 5 ends up lowest.
uint64_t raw48(const unsigned char* e) {
    uint64_t raw = 0;
    for (int i = 5; i >= 0; --i) raw = (raw << 8) | e[5 + i];
    return raw;
}

}  // namespace

bool SmartAttributes::any_failing_now() const {
    for (const SmartAttribute& a : attributes)
        if (a.failing_now()) return true;
    return false;
}

bool SmartAttributes::any_failed_in_past() const {
    for (const SmartAttribute& a : attributes)
        if (a.failed_in_past()) return true;
    return false;
}

bool smart_sector_checksum_ok(const unsigned char* sector) {
    unsigned char sum = 0;
    // The cast keeps the sum modulo 256, so bytes 0x80 and 0x80 add up to 0.
    for (int i = 0; i < 512; ++i) sum = static_cast<unsigned char>(sum + sector[i]);
    return sum == 0;
}

SmartAttributes decode_smart_attributes(const unsigned char* data, const unsigned char* thresholds,
                                        const DriveTable& table, const std::string& model) {
    SmartAttributes s;
    s.revision = get_le16(data);
    s.data_checksum_ok = smart_sector_checksum_ok(data);
    // A null thresholds sector counts as a failed check.
    s.thresholds_checksum_ok = thresholds && smart_sector_checksum_ok(thresholds);
    bool have_194 = false;
    for (int slot = 0; slot < kSlots; ++slot) {
        const unsigned char* e = data + kTable + slot * kEntry;
        // An id of 0 marks an empty slot, which is left out.
        if (e[0] == 0) continue;
        SmartAttribute a;
        a.id = e[0];
        a.name = table.name(model, a.id);
        a.flags = get_le16(e + 1);
        a.value = e[3];
        a.worst = e[4];
        a.raw = raw48(e);
        // The thresholds sector lists the same ids, but its order is its own: match by id.
        for (int t = 0; thresholds && t < kSlots; ++t) {
            const unsigned char* th = thresholds + kTable + t * kEntry;
            if (th[0] == a.id) {
                a.threshold = th[1];
                a.has_threshold = true;
                break;
            }
        }
        // Attribute 194 wins over 190 in either order: a 190 seen first is overwritten by a later
        // 194, and have_194 makes a later 190 be skipped.
        if (a.id == 194 || (a.id == 190 && !have_194)) {
            // The current temperature is the raw value's low byte; the rest may hold limits.
            s.has_temperature = true;
            s.temperature_celsius = static_cast<int>(a.raw & 0xFF);
            have_194 = have_194 || a.id == 194;
        }
        if (a.id == 9) {
            s.has_power_on_hours = true;
            // Only the raw value's low 32 bits count as hours.
            s.power_on_hours = a.raw & 0xFFFFFFFFu;
        }
        s.attributes.push_back(a);
    }
    return s;
}

SmartVerdict smart_verdict_from_lba(uint64_t lba) {
    // Bits 8..15 of the LBA are its mid byte and bits 16..23 its high byte: 0xC24F00 gives mid
    // 4Fh, high C2h.
    unsigned mid = (lba >> 8) & 0xFF, high = (lba >> 16) & 0xFF;
    if (mid == 0x4F && high == 0xC2) return SmartVerdict::Passed;
    if (mid == 0xF4 && high == 0x2C) return SmartVerdict::Failing;
    return SmartVerdict::Unknown;
}

const char* smart_verdict_name(SmartVerdict v) {
    switch (v) {
        case SmartVerdict::Passed: return "PASSED";
        case SmartVerdict::Failing: return "FAILING";
        // Unknown and any value outside the enum share this name.
        default: return "UNKNOWN";
    }
}
