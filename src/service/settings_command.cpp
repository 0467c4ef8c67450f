// settings decode: the encoded settings file decoded by the library in a private folder, the
// result written where the user asked.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <morrowkeep/firmware/setting_file_decode.h>
#include <morrowkeep/device/library_output.h>
#include "service/commands.h"
#include "service/exit_status.h"
#include "service/staging.h"
#include "service/write_all.h"

namespace {

// What settings decode did: how many bytes went into OUT, or why none did.
struct DecodeResult {
    std::string input, output;
    size_t bytes = 0;
    std::string error;
    int status = service_exit::kExitOk;
};

// Sets the failure of `r` and returns it.
DecodeResult& decode_failed(DecodeResult& r, int status, const std::string& error) {
    r.status = status;
    r.error = error;
    return r;
}

DecodeResult decode_settings(const Options& o) {
    DecodeResult r;
    r.input = o.image;
    r.output = o.out;
    // OUT is a new file or a regular one, replaced: never a device, a fifo or a link to follow.
    struct stat st;
    if (::lstat(o.out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return decode_failed(r, service_exit::kExitRejected,
                             o.out + " is not a regular file; settings decode writes only a new or a regular file");
    StagingDir staging;
    std::string error;
    if (!staging.create(&error)) return decode_failed(r, service_exit::kExitFailed, error);
    if (!staging.put(o.image, "Setting.BIN", &error)) return decode_failed(r, service_exit::kExitRejected, error);
    if (!staging.enter(&error)) return decode_failed(r, service_exit::kExitFailed, error);
    int result = DecodedIni();
    out_flush();
    staging.leave();
    if (result != 1) return decode_failed(r, service_exit::kExitFailed, "decoding " + o.image + " failed");
    std::string decoded;
    if (!staging.read("Setting.tmp", &decoded, &error)) return decode_failed(r, service_exit::kExitFailed, error);
    // The decoded settings may hold secrets: a new file for the owner alone, put in place whole.
    if (!replace_file_atomically(o.out, decoded, 0600, &error))
        return decode_failed(r, service_exit::kExitFailed, error);
    r.bytes = decoded.size();
    return r;
}

void render_decode_text(const DecodeResult& r, Output& out) {
    if (!r.error.empty()) {
        out.error(r.error);
        return;
    }
    out.text("%s: %zu bytes decoded into %s\n", r.input.c_str(), r.bytes, r.output.c_str());
}

void render_decode_json(const DecodeResult& r, Output& out) {
    out.doc()["input"] = r.input;
    out.doc()["output"] = r.output;
    if (!r.error.empty()) {
        out.error(r.error);
        return;
    }
    out.doc()["bytes"] = r.bytes;
}

}  // namespace

int run_settings_decode(const Options& o, Output& out) {
    DecodeResult r = decode_settings(o);
    out.json() ? render_decode_json(r, out) : render_decode_text(r, out);
    return r.status;
}
