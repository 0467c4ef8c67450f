// SPDX-License-Identifier: Apache-2.0
#include "service/erase_overwrite.h"

#include <cstring>

#include <morrowkeep/erase/erase_result.h>
#include "service/exit_status.h"

namespace {

// 131079 as "131,079".
std::string grouped(uint64_t n) {
    // Inserts a comma before digit i whenever the count of digits from i to the end is a multiple
    // of three, but never before the first. For example, 1234567 has 7 digits, so commas go before
    // i=1 (6 left) and i=4 (3 left), giving "1,234,567".
    std::string digits = std::to_string(n), s;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

// Keeps only the low byte and prints it as two upper-case hex digits plus "h", so 255 gives "FFh"
// and 0 gives "00h". The 8-byte buffer holds those three characters and the terminator.
std::string hex_byte(int pattern) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", pattern & 0xFF);
    return text;
}

// A count of zero gives JSON null rather than the stored sector, so a report with no differing or
// unreadable sectors does not appear to name sector 0.
nlohmann::json sector_or_null(bool any, uint64_t sector) { return any ? nlohmann::json(sector) : nlohmann::json(); }

}  // namespace

// An error of 0 gets its own wording instead of the system's text for 0. Any other value is passed
// to strerror unchanged.
std::string failure_reason(int error) {
    if (error == 0) return "the write wrote nothing";
    return std::strerror(error);
}

// An empty --verify leaves the result with asked false, and nothing is read. "sample" reads one
// chunk in kVerifySamplePer. Any other non-empty value reads the whole drive. The outcome only
// fills v.read; printing is left to report_verification.
VerifyResult verify_erasure(const Options& o, int fd, int pattern) {
    VerifyResult v;
    if (o.verify.empty()) return v;
    v.asked = true;
    v.sample = o.verify == "sample";
    ReadBackPlan plan;
    plan.pattern = pattern;
    plan.sample_per = v.sample ? kVerifySamplePer : 0;
    ReadBack(fd, plan, &v.read);
    return v;
}

// Returns true when verification was not asked for, so an overwrite without --verify is judged on
// its writes alone. Every other path writes the "verification" entry to the document before
// printing text.
bool report_verification(const VerifyResult& v, const std::string& path, Output& out) {
    if (!v.asked) return true;
    const ReadBackOutcome& r = v.read;
    nlohmann::json j;
    j["method"] = v.sample ? "read back, a sample: 1 in " + std::to_string(kVerifySamplePer) +
                                 " chunks of 128 sectors, evenly spread, the first and last among them"
                           : std::string("read back, every sector");
    j["direct_io"] = r.direct;
    // Without a readable size no counts exist, so only the method, direct_io and result are
    // stored, and the run is failed.
    if (!r.done) {
        j["result"] = "not verified: the size of the device can't be read";
        out.doc()["verification"] = j;
        out.error("verify: the size of " + path + " can't be read; nothing was read back");
        return false;
    }
    // A negative pattern accepts either 00h or FFh.
    const std::string pattern = r.pattern < 0 ? "00h or FFh" : hex_byte(r.pattern);
    j["pattern"] = pattern;
    j["sectors"] = r.total;
    j["chunks"] = r.chunks;
    j["chunks_read"] = r.chunks_read;
    j["sectors_read"] = r.sectors_read;
    // The sectors neither read nor found unreadable. For example, 12,800,000 sectors sampled at
    // 1,000 chunks of 128 gives 128,000 read and 12,672,000 not read when none are unreadable.
    j["sectors_not_read"] = r.total - r.sectors_read - r.unreadable;
    j["differing_sectors"] = r.differing;
    j["first_differing_sector"] = sector_or_null(r.differing, r.first_differing);
    j["unreadable_sectors"] = r.unreadable;
    j["first_unreadable_sector"] = sector_or_null(r.unreadable, r.first_unreadable);
    if (r.unreadable) j["read_error"] = failure_reason(r.read_error);
    // When a read finds both differing and unreadable sectors, the result names the differences.
    j["result"] = r.clean()     ? (v.sample ? "sample read back as written" : "every sector read back as written")
                  : r.differing ? "sectors differ"
                                : "sectors could not be read";
    out.doc()["verification"] = j;

    if (!r.direct)
        out.text(
            "verify: %s does not take direct I/O (%s): reading through the page cache, which may hold what was\n"
            "written rather than what the drive keeps\n",
            path.c_str(), failure_reason(r.direct_error).c_str());
    if (v.sample)
        out.text(
            "verify: read %s of %s chunks of 128 sectors (1 in %u, evenly spread, the first and last among them);\n"
            "the other %s sectors were not read\n",
            grouped(r.chunks_read).c_str(), grouped(r.chunks).c_str(), kVerifySamplePer,
            grouped(r.total - r.sectors_read - r.unreadable).c_str());
    if (r.differing)
        out.text("verify: %s of the %s sectors read differ from %s, the first at sector %s\n",
                 grouped(r.differing).c_str(), grouped(r.sectors_read).c_str(), pattern.c_str(),
                 grouped(r.first_differing).c_str());
    if (r.unreadable)
        out.text("verify: %s %s could not be read, the first at sector %s (%s)\n", grouped(r.unreadable).c_str(),
                 r.unreadable == 1 ? "sector" : "sectors", grouped(r.first_unreadable).c_str(),
                 failure_reason(r.read_error).c_str());
    // Both the difference and the unreadable lines may already have printed; either kind of
    // finding fails verification.
    if (r.clean()) {
        out.text("verify: all %s sectors read back %s\n", grouped(r.sectors_read).c_str(), pattern.c_str());
        return true;
    }
    out.error("verify failed: " + path + " does not read back " + pattern + " everywhere");
    return false;
}

// Reports in a fixed order: the direct I/O fallback, then success (where verification decides the
// exit), then an unreadable size, then a flush failure, then a failed chunk.
int report_overwrite(const OverwriteResult& r, const Device& d, Output& out) {
    const OverwriteOutcome& w = r.write;
    nlohmann::json& j = out.doc();
    j["library_result"] = w.result;
    // True only when direct I/O was used and never abandoned part-way.
    j["direct_io"] = w.direct && !w.fell_back;
    if (w.fell_back) {
        j["direct_io_refused"] = {{"reason", failure_reason(w.fallback_error)}, {"from_sector", w.fallback_at}};
        // A fallback at sector 0 means direct I/O was refused from the start, so the whole drive
        // went through the page cache.
        if (w.fallback_at == 0)
            out.text(
                "overwrite: %s does not take direct I/O (%s): written through the page cache, where a failing\n"
                "sector shows only at the final flush, without its place\n",
                d.path.c_str(), failure_reason(w.fallback_error).c_str());
        else
            out.text(
                "overwrite: %s refused direct I/O at sector %s (%s): the rest was written through the page cache\n",
                d.path.c_str(), grouped(w.fallback_at).c_str(), failure_reason(w.fallback_error).c_str());
    }
    j["succeeded"] = w.result == kEraseOk;
    if (w.result == kEraseOk) {
        j["sectors"] = w.total;
        // Written, not yet known to read back: --verify tells.
        out.text("overwrite: all %s sectors of %s written with FFh\n", grouped(w.total).c_str(), d.path.c_str());
        // A complete overwrite still exits with failure when --verify finds a difference or an
        // unreadable sector.
        return report_verification(r.verify, d.path, out) ? service_exit::kExitOk : service_exit::kExitFailed;
    }
    // Every result other than success and a write failure is reported as a size that could not be
    // read.
    if (w.result != kEraseWriteFail) {
        out.error("overwrite failed: the size of " + d.path + " can't be read; nothing was written");
        return service_exit::kExitFailed;
    }
    const std::string reason = failure_reason(w.error);
    j["reason"] = reason;
    j["failed_step"] = w.failed_step;
    // failed_step is a C string, so it is compared with strcmp.
    if (std::strcmp(w.failed_step, "flush") == 0) {
        // Through the page cache the flush is where a write error shows, without its sector.
        j["failed_at_sector"] = nullptr;
        out.error("overwrite failed at the final flush of " + d.path + ": " + reason +
                  (w.fell_back ? " (written through the page cache: the failing sector is not known)"
                               : " (every chunk was written; the drive could not flush its cache)"));
        return service_exit::kExitFailed;
    }
    j["failed_at_sector"] = w.failed_at;
    // Last sector of the 128-sector chunk that failed, clamped to the drive's end. For example,
    // failed_at 1,000,064 with 1,000,100 sectors gives 1,000,099, not 1,000,191.
    const uint64_t last = w.failed_at + 127 < w.total ? w.failed_at + 127 : w.total - 1;
    out.error("overwrite failed at sector " + grouped(w.failed_at) + " of " + d.path + ": " + reason + " (the " +
              w.failed_step + " of sectors " + grouped(w.failed_at) + " to " + grouped(last) +
              "; sectors before it read FFh, the rest were not written)");
    return service_exit::kExitFailed;
}
