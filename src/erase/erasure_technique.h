// SPDX-License-Identifier: Apache-2.0
// How an erasure is named where people read it: one wording of its technique, for the command's
// document and its record alike, and its class for an auditor (Clear or Purge, as NIST SP 800-88
// Rev. 1 classes the techniques). Pure functions; may be called from any thread.
#pragma once

#include <string>

// `method`: "overwrite", "security-erase", "sanitize" (SATA), "nvme-format" or "nvme-sanitize";
// `action`: what the method did where it has a choice ("crypto scramble", "block erase", "user data
// erase", "cryptographic erase", "crypto erase", "overwrite"; ignored for the other two).
// Anything else: "none (nothing was erased)".
std::string ErasureTechnique(const std::string& method, const std::string& action);

// "Clear" for an overwrite through the interface; "Purge" for what the drive does to every cell
// itself (security erase, sanitize, NVMe format with an erase); "" when nothing was erased.
const char* ErasureCategory(const std::string& method);
