// SPDX-License-Identifier: Apache-2.0
// Arbitrary IDENTIFY data (a SATA drive's 512 bytes, or an NVMe controller's 4096) through the
// service's identity: the text for people (control bytes escaped), the JSON document and the node exporter's lines. The
// document must parse back with the raw bytes in hex, every label value must be UTF-8, and the
// erase estimate must be one the formats can say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include <morrowkeep/device/identify_data.h>
#include "service/device_open.h"
#include "service/output.h"
#include "service/prometheus.h"
#include "service/utf8.h"

namespace {

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Device d;
    d.path = "/dev/sd\xe9";
    d.nvme = data[0] & 1;
    if (d.nvme) {
        NvmeIdentifyController id{};
        std::memcpy(id.bytes, data + 1, std::min(size - 1, sizeof id.bytes));
        d.model = id.model();
        d.serial = id.serial();
        d.firmware = id.firmware();
    } else {
        std::memcpy(d.ata.bytes, data + 1, std::min(size - 1, sizeof d.ata.bytes));
        d.model = d.ata.model();
        d.serial = d.ata.serial();
        d.firmware = d.ata.firmware();
        for (bool enhanced : {false, true}) {
            unsigned minutes = d.ata.erase_time_minutes(enhanced);
            if (minutes > 65532 || minutes % 2) __builtin_trap();
            if (d.ata.erase_time_is_lower_bound(enhanced) && minutes != 508 && minutes != 65532) __builtin_trap();
        }
    }

    // Text: the identity with its control bytes escaped, so that none of them reaches a terminal.
    std::string text = identity_text(d);
    if (text.find(terminal_safe(d.model)) == std::string::npos ||
        text.find(terminal_safe(d.serial)) == std::string::npos)
        __builtin_trap();
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F) __builtin_trap();

    // JSON: valid, with the raw bytes kept in hex.
    nlohmann::json doc = nlohmann::json::parse(json_text(identity_json(d)), nullptr, false);
    if (doc.is_discarded()) __builtin_trap();
    if (from_hex(doc["model_hex"].get<std::string>()) != d.model) __builtin_trap();
    if (from_hex(doc["serial_hex"].get<std::string>()) != d.serial) __builtin_trap();
    if (from_hex(doc["firmware_hex"].get<std::string>()) != d.firmware) __builtin_trap();
    if (doc["model"].get<std::string>() != valid_utf8(d.model)) __builtin_trap();

    // Prometheus: one sample line a metric, label values UTF-8 with only \\, \" and \n escaped; the
    // identity only in the info series, every other series labelled by device alone.
    DeviceSample sample;
    sample.device = d.path;
    sample.interface = "sata";
    sample.model = d.model;
    sample.serial = d.serial;
    sample.firmware = d.firmware;
    sample.opened = true;
    std::string prom = prometheus_text({sample}, true, 0.0);
    if (valid_utf8(prom) != prom) __builtin_trap();
    size_t at = 0;
    while (at < prom.size()) {
        size_t end = prom.find('\n', at);
        if (end == std::string::npos) __builtin_trap();
        std::string line = prom.substr(at, end - at);
        at = end + 1;
        if (line[0] == '#') continue;
        size_t open = line.find('{');
        if (open == std::string::npos) {
            // The run's own series carry no labels.
            if (line.compare(0, 18, "morrowkeep_scrape_") != 0) __builtin_trap();
            continue;
        }
        const int labels = line.compare(0, open, "morrowkeep_device_info") == 0 ? 5 : 1;
        // Walk the label values: a quote ends one unless escaped.
        size_t i = open + 1;
        int values = 0;
        while (i < line.size() && line[i] != '}') {
            size_t eq = line.find("=\"", i);
            if (eq == std::string::npos) __builtin_trap();
            i = eq + 2;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\') {
                    char e = i + 1 < line.size() ? line[i + 1] : 0;
                    if (e != '\\' && e != '"' && e != 'n') __builtin_trap();
                    ++i;
                }
                ++i;
            }
            if (i >= line.size()) __builtin_trap();
            ++i;
            ++values;
            if (line[i] == ',') ++i;
        }
        if (values != labels || line.compare(i, 2, "} ") != 0) __builtin_trap();
    }
    return 0;
}
