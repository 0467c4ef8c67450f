#include <morrowkeep/device/identify_data.h>

namespace {

// Stops at the first zero byte, as a C string would, then cuts blanks at both ends.
std::string text(const unsigned char* p, size_t length, bool swapped) {
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = p[swapped ? (i ^ 1) : i];
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string AtaIdentifyData::serial() const { return text(bytes + kSerialOffset, kSerialLength, true); }
std::string AtaIdentifyData::firmware() const { return text(bytes + kFirmwareOffset, kFirmwareLength, true); }
std::string AtaIdentifyData::model() const { return text(bytes + kModelOffset, kModelLength, true); }

// Bit 15 selects the extended format (bits 14..0); otherwise bits 7..0 count. Values 1 up to the
// format's largest minus one are that many units of 2 minutes; the largest (00FFh, 7FFFh) means
// more than the value before it: more than 508 or more than 65,532 minutes.
unsigned AtaIdentifyData::erase_time_minutes(bool enhanced) const {
    uint16_t w = word(enhanced ? kEnhancedEraseTimeWord : kNormalEraseTimeWord);
    unsigned top = (w & 0x8000) ? 0x7FFF : 0x00FF;
    unsigned units = w & top;
    return (units == top ? units - 1 : units) * 2;
}

bool AtaIdentifyData::erase_time_is_lower_bound(bool enhanced) const {
    uint16_t w = word(enhanced ? kEnhancedEraseTimeWord : kNormalEraseTimeWord);
    return (w & 0x8000) ? (w & 0x7FFF) == 0x7FFF : (w & 0x00FF) == 0x00FF;
}

std::string NvmeIdentifyController::serial() const { return text(bytes + kSerialOffset, kSerialLength, false); }
std::string NvmeIdentifyController::firmware() const { return text(bytes + kFirmwareOffset, kFirmwareLength, false); }
std::string NvmeIdentifyController::model() const { return text(bytes + kModelOffset, kModelLength, false); }
