// SPDX-License-Identifier: Apache-2.0
#include "erase/erasure_technique.h"

std::string ErasureTechnique(const std::string& method, const std::string& action) {
    // An empty action shows as "?", so a sanitize without an action reads "sanitize, ?".
    const std::string a = action.empty() ? "?" : action;
    if (method == "overwrite") return "overwrite, every sector FFh";
    if (method == "security-erase") return "ATA security erase, normal";
    if (method == "sanitize") return "sanitize, " + a;
    if (method == "nvme-format") return "NVMe format, " + a;
    // Unlike the other two wordings, NVMe sanitize has no comma before the action.
    if (method == "nvme-sanitize") return "NVMe sanitize " + a;
    return "none (nothing was erased)";
}

const char* ErasureCategory(const std::string& method) {
    if (method == "overwrite") return "Clear";
    if (method == "security-erase" || method == "sanitize" || method == "nvme-format" || method == "nvme-sanitize")
        return "Purge";
    // Methods ErasureTechnique calls "none" get the empty class rather than Clear or Purge.
    return "";
}
