/*
 * Each of the three commands reports the error "not yet" and returns the failure status.
 */
#include "service/commands.h"
#include "service/exit_status.h"
int run_erase(const Options&, Output& out) { out.error("not yet"); return kExitFailed; }
int run_firmware(const Options&, Output& out) { out.error("not yet"); return kExitFailed; }
int run_settings_decode(const Options&, Output& out) { out.error("not yet"); return kExitFailed; }
