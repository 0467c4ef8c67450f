/*
 * Collects every drive feature into one ordered list and holds the helpers they share: key lookup
 * by name and drive kind, ATA transfer checks, time spent against a request's time-out, and key
 * value checks. features() builds the list on its first call and returns the same static vector
 * after that, so pointers that find_key hands out stay valid.
 */
#include "sim/model/features.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "sim/model/virtual_time.h"

namespace sim {

// Each feature of the simulated drive lives in a file of its own and is listed here once.
Feature controller_feature();
Feature fault_feature();
Feature identity_feature();
Feature storage_feature();
Feature security_feature();
Feature sanitize_feature();
Feature nvme_erase_feature();
Feature smart_feature();
Feature log_feature();
Feature microcode_feature();
Feature snapshot_firmware_feature();
Feature self_test_feature();
Feature error_log_feature();

const std::vector<Feature>& features() {
    static const std::vector<Feature> all = {
        controller_feature(),  // first: a drive that has not come back answers nothing, IDENTIFY included
        identity_feature(),   snapshot_firmware_feature(), fault_feature(),     storage_feature(),
        security_feature(),   sanitize_feature(),          smart_feature(),     log_feature(),
        microcode_feature(),  nvme_erase_feature(),        self_test_feature(), error_log_feature(),
    };
    return all;
}

// Walks the features in list order and returns the first key whose name matches and whose kinds
// include the drive's bit. It returns nullptr when none does, for example a SATA-only key asked
// for on an NVMe drive.
const KeySpec* find_key(const std::string& name, Kind kind) {
    unsigned bit = kind == Kind::Sata ? kSata : kNvme;
    for (const Feature& f : features())
        for (const KeySpec& k : f.keys)
            if ((k.kinds & bit) && name == key_name(k.key)) return &k;
    return nullptr;
}

// With no data expected (bytes 0), the direction flag is ignored; only len must be 0.
bool transfers(const AtaCommand& cmd, bool to_device, size_t bytes) {
    return cmd.len == bytes && (bytes == 0 || cmd.to_device == to_device);
}

bool take_time(Machine& m, AtaCommand& cmd, long long seconds) {
    // Compared in milliseconds: 30 seconds against a 10000 ms time-out spends only 10 seconds and
    // returns false. A command that exactly fills its time-out still completes.
    if (seconds * 1000 > static_cast<long long>(cmd.timeout_ms)) {
        spend(m, cmd.timeout_ms / 1000);
        cmd.timed_out = true;
        return false;
    }
    spend(m, seconds);
    return true;
}

bool valid_bool(const std::string& v) { return v == "0" || v == "1"; }

bool valid_uint(const std::string& v) {
    // The limit of 18 digits keeps the std::stoll calls made on checked values within long long.
    if (v.empty() || v.size() > 18) return false;
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool valid_byte(const std::string& v) { return valid_uint(v) && std::stoll(v) <= 255; }

bool valid_word(const std::string& v) {
    // Hex allows one to four digits after the prefix, so "0x10000" fails. A bare "0x" goes down
    // the decimal path and fails there.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        if (v.size() > 6) return false;
        for (size_t i = 2; i < v.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
        return true;
    }
    return valid_uint(v) && std::stoll(v) <= 0xFFFF;
}

namespace {
template <typename Pred>
bool valid_list(const std::string& v, Pred item_ok) {
    if (v == "none") return true;
    std::stringstream list(v);
    std::string item;
    int n = 0;
    while (std::getline(list, item, ',')) {
        if (!item_ok(item)) return false;
        ++n;
    }
    // getline yields no empty item after a trailing comma, so "a," has to be rejected here.
    return n > 0 && v.back() != ',';
}
}  // namespace

bool valid_name_list(const std::string& v) {
    return valid_list(v, [](const std::string& item) {
        // Items may hold lowercase letters, digits and hyphens, the form of command names such as
        // "smart-read-error-log".
        if (item.empty()) return false;
        for (char c : item)
            if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) &&
                c != '-')
                return false;
        return true;
    });
}

bool valid_index_list(const std::string& v) {
    // Indices start at 1, the number next_fault gives a drive's first command.
    return valid_list(v, [](const std::string& item) { return valid_uint(item) && std::stoll(item) > 0; });
}

}  // namespace sim
