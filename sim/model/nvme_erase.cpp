// SPDX-License-Identifier: Apache-2.0
// An NVMe controller's erasures: Format NVM with a secure erase setting, Sanitize (block erase,
// crypto erase, overwrite) and its status log (81h). What the controller offers is set per drive:
// fna (Identify Controller byte 524) and sanicap (bytes 328-331). Format NVM runs format-seconds
// of virtual time while the command waits; past the request's time-out the driver gives up and
// resets the controller, and the format does not happen. A sanitize starts, answers at once and
// runs sanitize-seconds in the background, sharing sanitize-state and sanitize-fails with the
// SATA drive's; while it runs the controller refuses most admin commands (Sanitize In Progress).
// What each namespace holds afterwards is in namespace-data.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/model/features.h"
#include "sim/model/storage.h"
#include "sim/model/virtual_time.h"

namespace sim {

namespace {

enum : uint8_t {
    kNvmeGetLogPage = 0x02,
    kNvmeIdentify = 0x06,
    kNvmeGetFeatures = 0x0A,
    kNvmeFormatNvm = 0x80,
    kNvmeSanitize = 0x84
};
enum : uint8_t { kFnaFormatAll = 0x01, kFnaEraseAll = 0x02, kFnaCrypto = 0x04 };
enum : uint32_t { kSanicapCrypto = 0x01, kSanicapBlock = 0x02, kSanicapOverwrite = 0x04 };
enum : uint32_t { kAllNamespaces = 0xFFFFFFFFu };
// The formats each namespace offers: 0, 512-byte blocks; 1, 4096-byte blocks.
const unsigned kFormats = 2;
// The driver's admin time-out when the request names none.
const unsigned kDriverTimeoutMs = 60000;

bool valid_data_list(const std::string& v) { return valid_name_list(v) && v != "none"; }

const char* name_of(const Drive&, const NvmeCommand& cmd) {
    switch (cmd.opcode) {
        case kNvmeFormatNvm: return "format-nvm";
        case kNvmeSanitize: return "sanitize";
        case kNvmeGetLogPage: return (cmd.cdw10 & 0xFF) == 0x81 ? "sanitize-log" : nullptr;
        default: return nullptr;
    }
}

int format_nvm(Machine& m, Drive& d, NvmeCommand& cmd) {
    std::vector<std::string> data = namespace_data(d);
    uint32_t count = static_cast<uint32_t>(data.size());
    if (cmd.nsid == 0 || (cmd.nsid != kAllNamespaces && cmd.nsid > count)) return kNvmeInvalidNamespace;
    unsigned lbaf = (cmd.cdw10 & 0x0F) | ((cmd.cdw10 >> 12) & 0x03) << 4;
    unsigned ses = (cmd.cdw10 >> 9) & 0x07;
    unsigned fna = static_cast<unsigned>(d.num(Key::FormatAttributes));
    if (ses > 2 || (ses == 2 && !(fna & kFnaCrypto))) return kNvmeInvalidField;
    if (cmd.cdw10 & 0x1F0) return kNvmeInvalidField;  // no metadata or protection information here
    if (lbaf >= kFormats) return kNvmeInvalidFormat;
    long long seconds = d.num(Key::FormatSeconds);
    unsigned timeout_ms = cmd.timeout_ms ? cmd.timeout_ms : kDriverTimeoutMs;
    if (seconds * 1000 > static_cast<long long>(timeout_ms)) {
        spend(m, timeout_ms / 1000);
        cmd.timed_out = true;
        return 0;
    }
    spend(m, seconds);
    bool all = cmd.nsid == kAllNamespaces || (fna & kFnaFormatAll) || (ses && (fna & kFnaEraseAll));
    for (uint32_t i = 0; i < count; ++i)
        if (all || i + 1 == cmd.nsid) data[i] = ses == 2 ? "noise" : "zero";
    set_namespace_data(d, data);
    d.set_num(Key::Flbas, lbaf);
    d.set_num(Key::Formats, d.num(Key::Formats) + 1);
    return 0;
}

int sanitize(Machine& m, Drive& d, NvmeCommand& cmd) {
    settle_sanitize(m, d);
    if (d.get(Key::SanitizeState) == "running") return kNvmeSanitizeInProgress;
    unsigned action = cmd.cdw10 & 0x07;
    uint32_t caps = static_cast<uint32_t>(d.num(Key::SanitizeCapabilities));
    std::string result;
    switch (action) {
        case 1:  // exit failure mode
            if (d.get(Key::SanitizeState) == "failed") d.set(Key::SanitizeState, "completed");
            return 0;
        case 2:
            if (!(caps & kSanicapBlock)) return kNvmeInvalidField;
            result = "zero";
            break;
        case 3: {
            if (!(caps & kSanicapOverwrite)) return kNvmeInvalidField;
            char text[24];
            std::snprintf(text, sizeof text, "pattern-%08x", cmd.cdw11);
            result = text;
            break;
        }
        case 4:
            if (!(caps & kSanicapCrypto)) return kNvmeInvalidField;
            result = "noise";
            break;
        default: return kNvmeInvalidField;
    }
    std::vector<std::string> data = namespace_data(d);
    for (std::string& item : data) item = result;
    set_namespace_data(d, data);
    // Carried out without a word in the log, which goes on telling of the sanitize before.
    if (d.flag(Key::SanitizeUnreported)) return 0;
    d.set_num(Key::SanitizeCdw10, cmd.cdw10);
    d.set(Key::SanitizeState, "running");
    d.set_num(Key::SanitizeStartedAt, static_cast<long long>(m.now()));
    settle_sanitize(m, d);
    return 0;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int sanitize_log(Machine& m, Drive& d, NvmeCommand& cmd) {
    uint32_t numd = (cmd.cdw10 >> 16 | (cmd.cdw11 & 0xFFFF) << 16) + 1;
    if (!cmd.data || cmd.len < 4 || cmd.len != numd * 4) return kNvmeInvalidField;
    settle_sanitize(m, d);
    uint8_t log[512] = {};
    const std::string& state = d.get(Key::SanitizeState);
    uint16_t progress = 0xFFFF, status = 0;  // SPROG reads FFFFh once no sanitize is under way
    if (state == "completed") status = 1;
    if (state == "failed") status = 3;
    if (state == "running") {
        status = 2;
        long long total = d.num(Key::SanitizeSeconds);
        long long done = static_cast<long long>(m.now()) - d.num(Key::SanitizeStartedAt);
        progress = total > 0 ? static_cast<uint16_t>(done * 65536 / total) : 0;
    }
    if (state == "none") progress = 0xFFFF;
    log[0] = static_cast<uint8_t>(progress);
    log[1] = static_cast<uint8_t>(progress >> 8);
    log[2] = static_cast<uint8_t>(status);
    put32(log + 4, static_cast<uint32_t>(d.num(Key::SanitizeCdw10)));
    // Estimates: the same time for each action offered, none (FFFFFFFFh) for the others.
    uint32_t caps = static_cast<uint32_t>(d.num(Key::SanitizeCapabilities));
    uint32_t seconds = static_cast<uint32_t>(d.num(Key::SanitizeSeconds));
    put32(log + 8, caps & kSanicapOverwrite ? seconds : 0xFFFFFFFFu);
    put32(log + 12, caps & kSanicapBlock ? seconds : 0xFFFFFFFFu);
    put32(log + 16, caps & kSanicapCrypto ? seconds : 0xFFFFFFFFu);
    std::memcpy(cmd.data, log, cmd.len < sizeof log ? cmd.len : sizeof log);
    return 0;
}

int run(Machine& m, Drive& d, NvmeCommand& cmd) {
    switch (cmd.opcode) {
        case kNvmeFormatNvm: return format_nvm(m, d, cmd);
        case kNvmeSanitize: return sanitize(m, d, cmd);
        case kNvmeGetLogPage: return sanitize_log(m, d, cmd);
        default: return kNvmeInvalidOpcode;
    }
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}

}  // namespace

std::vector<std::string> namespace_data(const Drive& d) {
    std::vector<std::string> items = split(d.get(Key::NamespaceData));
    size_t count = namespace_sizes(d).size();
    // A shorter list: the namespaces not named hold what the last one named holds.
    std::string last = items.empty() ? "data" : items.back();
    items.resize(count, last);
    return items;
}

void set_namespace_data(Drive& d, const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
    d.set(Key::NamespaceData, list);
}

bool nvme_sanitize_refuses(Machine& m, Drive& d, const NvmeCommand& cmd) {
    if (d.kind != Kind::Nvme) return false;
    settle_sanitize(m, d);
    if (d.get(Key::SanitizeState) != "running") return false;
    switch (cmd.opcode) {
        case kNvmeGetLogPage:
        case kNvmeIdentify:
        case kNvmeGetFeatures:
        case kNvmeSanitize: return false;
        default: return true;
    }
}

Feature nvme_erase_feature() {
    return Feature{
        "nvme-erase",
        {
            {Key::FormatAttributes, kNvme, "0", valid_byte, true, true},
            {Key::SanitizeCapabilities, kNvme, "0", valid_uint, true, true},
            {Key::Flbas, kNvme, "0", [](const std::string& v) { return valid_uint(v) && std::stoll(v) < kFormats; },
             true, true},
            {Key::FormatSeconds, kNvme, "0", valid_uint, true, true},
            {Key::Formats, kNvme, "0", valid_uint, false, true},
            {Key::NamespaceData, kNvme, "data", valid_data_list, true, true},
            {Key::SanitizeCdw10, kNvme, "0", valid_uint, true, true},
        },
        {},
        {NvmeFeature{name_of, run}},
    };
}

}  // namespace sim
