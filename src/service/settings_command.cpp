// settings decode: the encoded settings file decoded by the library in a private folder, the
// result written where the user asked.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "firmware/setting_file_decode.h"
#include "service/commands.h"
#include "service/exit_status.h"
#include "service/staging.h"

int run_settings_decode(const Options& o, Output& out) {
    out.doc()["input"] = o.image;
    out.doc()["output"] = o.out;
    StagingDir staging;
    std::string error;
    if (!staging.create(&error)) {
        out.error(error);
        return kExitFailed;
    }
    if (!staging.put(o.image, "Setting.BIN", &error)) {
        out.error(error);
        return kExitRejected;
    }
    if (!staging.enter(&error)) {
        out.error(error);
        return kExitFailed;
    }
    int result = DecodedIni();
    std::fflush(stdout);
    staging.leave();
    if (result != 1) {
        out.error("decoding " + o.image + " failed");
        return kExitFailed;
    }
    std::string decoded;
    if (!staging.read("Setting.tmp", &decoded, &error)) {
        out.error(error);
        return kExitFailed;
    }
    // The decoded settings may hold secrets: created for the owner alone, never through a link.
    FILE* file = nullptr;
    int fd = ::open(o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) file = fdopen(fd, "wb");
    bool ok = file && std::fwrite(decoded.data(), 1, decoded.size(), file) == decoded.size();
    if (file && std::fclose(file) != 0) ok = false;
    if (!file && fd >= 0) ::close(fd);
    if (!ok) {
        out.error("cannot write " + o.out);
        return kExitFailed;
    }
    out.doc()["bytes"] = decoded.size();
    out.text("%s: %zu bytes decoded into %s\n", o.image.c_str(), decoded.size(), o.out.c_str());
    return kExitOk;
}
