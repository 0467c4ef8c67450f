/*
 * Decides what happens to each command sent to a drive. next_fault counts the command, then checks
 * the refuse lists, the timeout list and the fail lists in that order, so a command matched by
 * several lists gets the first match. fault_feature registers the keys that hold these lists and
 * the counter.
 */
#include "sim/model/faults.h"

#include <sstream>

#include "sim/model/features.h"

namespace sim {

namespace {
// Skips the "none" item, so an unset list never matches any index.
bool index_listed(const Drive& d, Key key, long long n) {
    std::stringstream list(d.get(key));
    std::string item;
    while (std::getline(list, item, ','))
        if (item != "none" && std::stoll(item) == n) return true;
    return false;
}
}  // namespace

Fault next_fault(Drive& drive, const std::string& name) {
    // The count is stored before any check, so a refused or failed command still uses up its
    // number. Numbering starts at 1: with fail-at "3", the third call returns Fail.
    long long n = drive.num(Key::Commands) + 1;
    drive.set_num(Key::Commands, n);
    if (drive.listed(Key::Refuse, name) || index_listed(drive, Key::RefuseAt, n)) return Fault::Refuse;
    if (drive.listed(Key::Timeout, name)) return Fault::Timeout;
    if (drive.listed(Key::Fail, name) || index_listed(drive, Key::FailAt, n)) return Fault::Fail;
    return Fault::None;
}

Feature fault_feature() {
    return Feature{
        "faults",
        {
            {Key::Fail, kBoth, "none", valid_name_list, true, true},
            {Key::Refuse, kBoth, "none", valid_name_list, true, true},
            {Key::Timeout, kBoth, "none", valid_name_list, true, true},
            {Key::FailAt, kBoth, "none", valid_index_list, true, true},
            {Key::RefuseAt, kBoth, "none", valid_index_list, true, true},
            {Key::Commands, kBoth, "0", valid_uint, false, true},
            {Key::Sense, kSata, "fixed-legacy",
             [](const std::string& v) { return v == "descriptor" || v == "fixed" || v == "fixed-legacy"; }, true, true},
        },
        {},
        {},
    };
}

}  // namespace sim
