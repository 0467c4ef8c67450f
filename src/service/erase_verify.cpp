// SPDX-License-Identifier: Apache-2.0
// erase verify DEVICE --record FILE: the drive read back after an erasure whose record left the
// verification open (an erase that timed out, one run without --verify), and that record completed.
// The record must be this drive's (its serial, and its namespace on NVMe); nothing is written to the
// drive, and the record only once it has been read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "service/cli.h"
#include "service/device_open.h"
#include "service/erase_overwrite.h"
#include "service/exit_status.h"
#include "service/record_audit.h"
#include "service/output.h"
#include "service/utf8.h"
#include "sys/file_replace.h"
#include <morrowkeep/sys/sys.h>

namespace {

// A record is a small JSON document: anything larger is not one.
constexpr off_t kMaxErasureRecordBytes = 1 << 20;

std::string verify_time_text(time_t t) {
    struct tm tm_utc;
    char text[32];
    if (!gmtime_r(&t, &tm_utc) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm_utc)) return "";
    return text;
}

// The record at `path`, read whole; false with `error` set.
bool read_erasure_record(const std::string& path, nlohmann::json* record, std::string* error) {
    // O_NONBLOCK: opening a fifo must not hang before fstat tells what it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read the record " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxErasureRecordBytes) {
        ::close(fd);
        *error = path + " is not an erasure record (not a regular file of at most 1 MiB)";
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    *record = nlohmann::json::parse(text, nullptr, false);
    if (record->is_discarded() || !record->is_object() || !(*record)["drive"].is_object() ||
        !record->contains("method") || record->value("tool", "") != "morrowkeep-service") {
        *error = path + " is not an erasure record written by morrowkeep-service";
        return false;
    }
    return true;
}

// The byte every sector holds after the record's erasure (-1: 00h or FFh, the drive's choice), or
// false when the erasure leaves nothing to compare with.
bool erased_pattern(const nlohmann::json& record, int* pattern, std::string* why) {
    const std::string method = record.value("method", "");
    const std::string technique = record.value("technique", "");
    if (method == "overwrite") {
        *pattern = 0xFF;
        return true;
    }
    if (method == "none") {
        *why = "the record's erasure never ran (" + technique + ")";
        return false;
    }
    if (technique.find("crypt") != std::string::npos) {
        *why = "a cryptographic erase (" + technique + ") leaves no pattern to read back";
        return false;
    }
    *pattern = -1;
    return true;
}

// The drive the record names is the one opened: its serial, byte for byte, and its namespace.
bool record_is_of(const nlohmann::json& drive, const Device& d, std::string* why) {
    const std::string serial_hex = drive.value("serial_hex", "");
    if (serial_hex.empty() || serial_hex != hex_bytes(d.serial)) {
        *why = "the record is of the drive with serial " + drive.value("serial", std::string("(none)")) + ", and " +
               d.path + " has serial " + d.serial;
        return false;
    }
    const unsigned recorded_nsid = drive.value("nsid", 0u);
    const unsigned nsid = d.disk.kind == DiskKind::NvmeNamespace ? d.disk.nsid : 0u;
    // A controller's record (a sanitize, a format of all): any of its namespaces.
    if (drive.contains("namespaces") && drive["namespaces"].is_array())
        for (const nlohmann::json& n : drive["namespaces"])
            if (n.is_object() && n.value("nsid", 0u) == nsid && nsid) return true;
    if (recorded_nsid != nsid) {
        *why = "the record is of namespace " + std::to_string(recorded_nsid) + " of that drive, and " + d.path +
               " is namespace " + std::to_string(d.disk.nsid);
        return false;
    }
    return true;
}

}  // namespace

int run_erase_verify(const Options& o, Output& out) {
    const std::string& path = o.devices.front();
    nlohmann::json record;
    std::string error;
    if (!read_erasure_record(o.record, &record, &error)) {
        out.error(error + "; nothing was read");
        return service_exit::kExitRejected;
    }
    // A signed record stays signed: completing it changes what the signature covers.
    if (record.contains("signature") && o.sign_key.empty()) {
        out.error("cannot verify " + o.record +
                  ": the record is signed, and completing it needs --sign-key to sign it again; nothing was read");
        return service_exit::kExitRejected;
    }
    int pattern = 0;
    std::string why;
    if (!erased_pattern(record, &pattern, &why)) {
        out.error("cannot verify " + o.record + ": " + why + "; nothing was read");
        return service_exit::kExitRejected;
    }
    if (names_nvme_device(path)) {
        BlockDisk disk;
        if (resolve_block_disk(path, &disk, &error) && disk.kind == DiskKind::NvmeController) {
            out.error(path + " is an NVMe controller: name the namespace the record is of, e.g. " +
                      (disk.namespaces.empty() ? path + "n1" : disk.namespaces.front().node) + " (nothing was read)");
            return service_exit::kExitUsage;
        }
    }
    // Read back as a whole and unused drive, as it was erased.
    Device d;
    int opened = open_device(path, Access::Exclusive, &d, &error);
    if (opened != service_exit::kExitOk) {
        out.error(error);
        return opened;
    }
    out.doc()["device"] = identity_json(d);
    if (!record_is_of(record["drive"], d, &why)) {
        close_device(&d);
        out.error("cannot verify " + o.record + ": " + why + "; nothing was read");
        return service_exit::kExitRejected;
    }
    out.doc()["method"] = record["method"];
    Options full = o;
    if (full.verify.empty()) full.verify = "full";
    VerifyResult v = verify_erasure(full, d.fd, pattern);
    close_device(&d);
    const bool clean = report_verification(v, path, out);

    // The record completed: its verification, and when and by what it was done.
    nlohmann::json verification = out.doc()["verification"];
    verification["command"] = "erase verify";
    verification["device"] = path;
    verification["time"] = verify_time_text(sys_time());
    record["verification"] = verification;
    if (!o.sign_key.empty() && !sign_record(&record, o.sign_key, &error)) {
        out.error("cannot sign the record " + o.record + ": " + error + "; it was left as it was");
        return service_exit::kExitFailed;
    }
    out.doc()["record"] = record;
    const std::string text = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!replace_file_atomically(o.record, text, 0600, &error)) {
        out.error("cannot write the record " + o.record + " (" + error + ")");
        out.doc().erase("record");
        return service_exit::kExitFailed;
    }
    out.text("verify: the record %s holds the verification\n", o.record.c_str());
    return clean ? service_exit::kExitOk : service_exit::kExitFailed;
}
