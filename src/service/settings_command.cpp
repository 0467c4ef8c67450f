// settings decode: the encoded settings file decoded by the library in a private folder, the
// result written where the user asked.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "firmware/setting_file_decode.h"
#include "device/library_output.h"
#include "service/commands.h"
#include "service/exit_status.h"
#include "service/staging.h"
#include "service/write_all.h"

int run_settings_decode(const Options& o, Output& out) {
    out.doc()["input"] = o.image;
    out.doc()["output"] = o.out;
    // OUT is a new file or a regular one, replaced: never a device, a fifo or a link to follow.
    struct stat st;
    if (::lstat(o.out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        out.error(o.out + " is not a regular file; settings decode writes only a new or a regular file");
        return kExitRejected;
    }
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
    out_flush();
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
    // The decoded settings may hold secrets: a new file for the owner alone, put in place whole.
    if (!replace_file_atomically(o.out, decoded, 0600, &error)) {
        out.error(error);
        return kExitFailed;
    }
    out.doc()["bytes"] = decoded.size();
    out.text("%s: %zu bytes decoded into %s\n", o.image.c_str(), decoded.size(), o.out.c_str());
    return kExitOk;
}
