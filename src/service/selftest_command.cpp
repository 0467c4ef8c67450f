// SPDX-License-Identifier: Apache-2.0
// selftest: the drive's own short, extended or conveyance self-test started in the background,
// followed to its end with --wait, or stopped with --abort; without either, the test under way
// (followed to its end with --wait) or the last result. The test reads the drive and changes
// none of its data, so it takes no guard and a drive in use may run it. A test that ends with the
// drive finding a fault is a finding (exit 8), with the first failing LBA where the drive names
// one. Nothing is sent where the drive does not offer the test, or while another one runs.
#include <string>

#include <morrowkeep/health/self_test.h>
#include "service/commands.h"
#include "service/device_open.h"
#include "service/exit_status.h"
#include "service/progress_lines.h"
#include "service/self_test_report.h"

namespace {

// The interval between wait_for_self_test's progress checks while following a test.
const unsigned kPollSeconds = 15;

// run fills this step by step, and each *_read, sent, taken and waited flag records how far it
// got. The renderers then show only what was actually read or done. status and error hold the
// first failure, set through failed.
struct SelfTestRun {
    std::string path;
    bool abort = false;
    bool look = false;  // neither --type nor --abort: the test under way, or the last result
    SelfTestKind kind = SelfTestKind::Short;
    bool opened = false;
    Device device;
    bool offer_read = false;
    SelfTestOffer offer;
    bool progress_read = false;
    SelfTestProgress before;  // the test under way before anything was sent
    bool sent = false;        // the start or the abort went out
    bool taken = false;       // and the drive carried it out
    bool waited = false;      // followed to its end: `result` holds when has_result
    bool has_result = false;
    SelfTestEntry result;
    std::string error;
    int status = service_exit::kExitOk;
};

// Returns void so each step can end with "return failed(...)".
void failed(SelfTestRun* r, int status, const std::string& error) {
    r->status = status;
    r->error = error;
}

// When looking, no kind was chosen, so the name comes from the logged result's type: a result of
// type "short" gives "short self-test". With no result it is plain "self-test".
std::string test_name(const SelfTestRun& r) {
    if (r.look) return r.has_result ? r.result.type + " self-test" : "self-test";
    return std::string(self_test_kind_name(r.kind)) + " self-test";
}

void follow(const Options& o, SelfTestRun* r) {
    const Device& d = r->device;
    std::string failure;
    {
        std::string operation = test_name(*r);
        // Progress lives only inside this block, so it is gone before the log is read and any
        // message is made.
        Progress progress(o, operation.c_str());
        r->waited = wait_for_self_test(
            d.fd, d.nvme, kPollSeconds, [&](unsigned p) { progress.show(p); }, &failure);
    }
    if (!r->waited)
        return failed(r, service_exit::kExitFailed,
                      d.path + ": " + failure + " (the self-test may still be running: health tells)");
    SelfTestLog log = read_self_test_log(d.fd, d.nvme);
    if (!log.read) return failed(r, service_exit::kExitFailed, d.path + ": " + log.failure);
    const SelfTestEntry* last = log.last();
    // A started test must find its own kind as the newest entry; a newest entry of another kind
    // means the log does not hold this test's result. When looking, any newest entry is taken.
    if (!last || (!r->look && last->type != self_test_kind_name(r->kind)))
        return failed(r, service_exit::kExitFailed,
                      d.path + ": the drive's self-test log holds no result of the " + test_name(*r));
    r->has_result = true;
    r->result = *last;
    std::string what = d.path + ": " + test_name(*r);
    // Passed leaves status kExitOk. Failed is a finding, kExitFailing, with the LBA, segment and
    // namespace the drive names. Any other outcome counts as not completed, kExitFailed.
    switch (last->outcome) {
        case SelfTestOutcome::Passed: return;
        case SelfTestOutcome::Failed: {
            std::string where;
            if (last->has_lba) where += ", first failing LBA " + std::to_string(last->lba);
            if (last->has_segment) where += ", segment " + std::to_string(last->segment);
            if (last->has_nsid) where += ", namespace " + std::to_string(last->nsid);
            return failed(r, service_exit::kExitFailing, what + " failed: " + last->result + where);
        }
        default: return failed(r, service_exit::kExitFailed, what + " did not complete: " + last->result);
    }
}

void run(const Options& o, SelfTestRun* r) {
    r->path = o.devices.front();
    r->abort = o.abort;
    // With neither --abort nor --type the run only looks. A kind is parsed only when a start was
    // asked for, so look and abort keep the default Short.
    r->look = !o.abort && o.self_test_type.empty();
    if (!r->look && !o.abort) parse_self_test_kind(o.self_test_type, &r->kind);
    std::string error;
    // Shared access is used because the test changes no data; a drive in use may run it, and no
    // guard is asked.
    r->status = open_device(r->path, Access::Shared, &r->device, &error);
    if (r->status != service_exit::kExitOk) return failed(r, r->status, error);
    r->opened = true;
    const Device& d = r->device;
    // A conveyance test on NVMe is refused as a usage error before any command reaches the drive.
    if (!r->look && !o.abort && d.nvme && r->kind == SelfTestKind::Conveyance)
        return failed(r, service_exit::kExitUsage,
                      d.path + ": an NVMe drive has no conveyance self-test; nothing was sent");

    std::string failure;
    r->offer_read = read_self_test_offer(d.fd, d.nvme, &r->offer, &failure);
    if (!r->offer_read) return failed(r, service_exit::kExitFailed, d.path + ": " + failure);
    // First the drive must offer self-tests at all, then, for a start, the requested kind. Either
    // refusal happens before progress is read or anything is sent.
    if (!r->offer.self_tests)
        return failed(r, service_exit::kExitFailed,
                      d.path + " does not offer self-tests (" +
                          (d.nvme ? "Identify Controller OACS" : "SMART off-line data collection capability") +
                          "); nothing was sent");
    if (!r->look && !o.abort && !r->offer.offers(r->kind))
        return failed(r, service_exit::kExitFailed,
                      d.path + " does not offer the " + test_name(*r) + "; nothing was sent");
    // The progress is read before anything is sent, so before shows the drive as found. It drives
    // the refusal of a second start, an abort with nothing to stop, and the percent shown for an
    // abort.
    r->progress_read = read_self_test_progress(d.fd, d.nvme, &r->before, &failure);
    if (!r->progress_read) return failed(r, service_exit::kExitFailed, d.path + ": " + failure);

    // With --wait and a test under way, it is followed to its end. Otherwise the newest log entry
    // is kept if there is one. An empty log still succeeds, with has_result false.
    if (r->look) {
        if (o.wait && r->before.in_progress) return follow(o, r);
        SelfTestLog log = read_self_test_log(d.fd, d.nvme);
        if (!log.read) return failed(r, service_exit::kExitFailed, d.path + ": " + log.failure);
        if (const SelfTestEntry* last = log.last()) {
            r->has_result = true;
            r->result = *last;
        }
        return;
    }
    if (o.abort) {
        // Nothing under way is a success with sent false, and the text then says nothing was sent.
        if (!r->before.in_progress) return;  // nothing to stop
        r->sent = true;
        r->taken = abort_self_test(d.fd, d.nvme, &failure);
        if (!r->taken)
            return failed(r, service_exit::kExitFailed, d.path + ": stopping the self-test failed: " + failure);
        return;
    }
    if (r->before.in_progress)
        return failed(r, service_exit::kExitFailed,
                      d.path + ": a self-test is already under way (" + std::to_string(r->before.percent_done) +
                          "% done); nothing was sent (--abort stops it)");
    r->sent = true;
    r->taken = start_self_test(d.fd, d.nvme, r->kind, &failure);
    if (!r->taken)
        return failed(r, service_exit::kExitFailed, d.path + ": the " + test_name(*r) + " did not start: " + failure);
    // Without --wait the run ends as soon as the drive takes the start, with has_result false; the
    // text then points to selftest --wait.
    if (o.wait) follow(o, r);
}

// Text is printed only for kExitOk or kExitFailing; every other failure is said by run_selftest
// through out.error.
void render_text(const Options& o, const SelfTestRun& r, Output& out) {
    if (r.status == service_exit::kExitOk) {
        const std::string& path = r.device.path;
        if (r.look && !r.waited) {
            if (r.before.in_progress)
                out.text("%s: a self-test is under way, %u%% done\n", path.c_str(), r.before.percent_done);
            else if (r.has_result)
                out.text("%s: no self-test under way; the last: %s\n", path.c_str(),
                         self_test_entry_text(r.result).c_str());
            else
                out.text("%s: no self-test under way, and none logged\n", path.c_str());
        } else if (r.abort) {
            if (!r.sent)
                out.text("%s: no self-test under way; nothing was sent\n", path.c_str());
            else
                out.text("%s: the self-test under way (%u%% done) was stopped\n", path.c_str(), r.before.percent_done);
        } else if (!o.wait && !r.look) {
            out.text(
                "%s: %s started; the drive expects it to take about %u minutes.\n"
                "Follow it with: morrowkeep-service selftest %s [--wait]\n",
                path.c_str(), test_name(r).c_str(), r.offer.minutes(r.kind), path.c_str());
        } else {
            // Reached for a start followed with --wait, or a look that followed a running test.
            // Status kExitOk there means follow found Passed, so result holds.
            out.text("%s: %s passed (%s)\n", path.c_str(), test_name(r).c_str(), r.result.result.c_str());
        }
    }
    // A fault the drive found is the run's report, not an error of the run.
    if (r.status == service_exit::kExitFailing) out.text("%s\n", r.error.c_str());
}

// Keys are added only as far as the run got. completed appears once a start went out or a test was
// followed, and is true only if a matching result was found.
void render_json(const SelfTestRun& r, Output& out) {
    nlohmann::json& j = out.doc();
    if (r.opened) j["device"] = identity_json(r.device);
    const bool start = !r.abort && !r.look;
    nlohmann::json t = {{"action", r.look ? "status" : r.abort ? "abort" : "start"}};
    if (start) t["type"] = self_test_kind_name(r.kind);
    if (r.offer_read) {
        // For a start, offered means the requested kind. For status or abort, it means any
        // self-test. The estimate appears for starts only.
        t["offered"] = start ? r.offer.offers(r.kind) : r.offer.self_tests;
        if (start) t["estimate_minutes"] = r.offer.minutes(r.kind);
    }
    if (r.progress_read) {
        t["was_in_progress"] = r.before.in_progress;
        if (r.before.in_progress) t["percent_done"] = r.before.percent_done;
    }
    t["sent"] = r.sent;
    if (r.sent) t["taken"] = r.taken;
    if ((r.sent && start) || r.waited) t["completed"] = r.has_result;
    if (r.has_result) {
        t["result"] = self_test_entry_json(r.result);
        t["passed"] = r.result.outcome == SelfTestOutcome::Passed;
    }
    j["self_test"] = t;
}

}  // namespace

// lba is always present, null where the drive names none; segment and nsid are left out when
// absent.
nlohmann::json self_test_entry_json(const SelfTestEntry& e) {
    nlohmann::json j = {{"type", e.type},
                        {"code", e.code},
                        {"status", e.status},
                        {"outcome", self_test_outcome_name(e.outcome)},
                        {"result", e.result},
                        {"power_on_hours", e.power_on_hours},
                        {"lba", e.has_lba ? nlohmann::json(e.lba) : nlohmann::json(nullptr)}};
    if (e.has_segment) j["segment"] = e.segment;
    if (e.has_nsid) j["nsid"] = e.nsid;
    return j;
}

nlohmann::json self_test_log_json(const SelfTestLog& l) {
    nlohmann::json j = {{"read", l.read}};
    // A log that could not be read gives only read false and the failure; offered, progress and
    // entries are left out.
    if (!l.read) {
        j["failure"] = l.failure;
        return j;
    }
    j["offered"] = l.offer.self_tests;
    j["in_progress"] = l.progress.in_progress;
    if (l.progress.in_progress) j["percent_done"] = l.progress.percent_done;
    nlohmann::json entries = nlohmann::json::array();
    for (const SelfTestEntry& e : l.entries) entries.push_back(self_test_entry_json(e));
    j["entries"] = entries;
    return j;
}

std::string self_test_entry_text(const SelfTestEntry& e) {
    // snprintf cuts the line at 159 characters. The type is padded to 10 columns and the outcome
    // to 11, so successive lines align in health's listing.
    char line[160];
    std::snprintf(line, sizeof line, "%-10s %-11s at %llu h  (%s)", e.type.c_str(), self_test_outcome_name(e.outcome),
                  static_cast<unsigned long long>(e.power_on_hours), e.result.c_str());
    std::string s = line;
    if (e.has_lba) s += ", first failing LBA " + std::to_string(e.lba);
    if (e.has_segment) s += ", segment " + std::to_string(e.segment);
    if (e.has_nsid) s += ", namespace " + std::to_string(e.nsid);
    return s;
}

std::string self_test_log_text(const SelfTestLog& l) {
    // An empty string covers three cases: a log that was not read, a drive with no self-tests, and
    // an empty log with nothing under way. Health then prints no section.
    if (!l.read || !l.offer.self_tests || (l.entries.empty() && !l.progress.in_progress)) return "";
    std::string s = "Self-tests (newest first):\n";
    if (l.progress.in_progress) s += "  under way, " + std::to_string(l.progress.percent_done) + "% done\n";
    for (const SelfTestEntry& e : l.entries) s += "  " + self_test_entry_text(e) + "\n";
    return s;
}

int run_selftest(const Options& o, Output& out) {
    SelfTestRun r;
    run(o, &r);
    // The device is closed before rendering; the renderers use only the path and identity that run
    // stored.
    if (r.opened) close_device(&r.device);
    out.json() ? render_json(r, out) : render_text(o, r, out);
    // A drive fault reported through kExitFailing goes to inform, as the run's finding. Any other
    // error goes to error.
    if (r.status == service_exit::kExitFailing)
        out.inform(r.error);
    else if (!r.error.empty())
        out.error(r.error);
    return r.status;
}
