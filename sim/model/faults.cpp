#include "sim/model/faults.h"

#include <sstream>

#include "sim/model/features.h"

namespace sim {

namespace {
bool index_listed(const Drive& d, const std::string& key, long long n) {
    std::stringstream list(d.get(key));
    std::string item;
    while (std::getline(list, item, ','))
        if (item != "none" && std::stoll(item) == n) return true;
    return false;
}
}  // namespace

Fault next_fault(Drive& drive, const std::string& name) {
    long long n = drive.num("commands") + 1;
    drive.set_num("commands", n);
    if (drive.listed("refuse", name) || index_listed(drive, "refuse-at", n)) return Fault::Refuse;
    if (drive.listed("timeout", name)) return Fault::Timeout;
    if (drive.listed("fail", name) || index_listed(drive, "fail-at", n)) return Fault::Fail;
    return Fault::None;
}

Feature fault_feature() {
    return Feature{
        "faults",
        {
            {"fail", kBoth, "none", valid_name_list, true, true},
            {"refuse", kBoth, "none", valid_name_list, true, true},
            {"timeout", kBoth, "none", valid_name_list, true, true},
            {"fail-at", kBoth, "none", valid_index_list, true, true},
            {"refuse-at", kBoth, "none", valid_index_list, true, true},
            {"commands", kBoth, "0", valid_uint, false, true},
            {"sense", kSata, "fixed-legacy",
             [](const std::string& v) { return v == "descriptor" || v == "fixed" || v == "fixed-legacy"; }, true, true},
        },
        {},
        {},
    };
}

}  // namespace sim
