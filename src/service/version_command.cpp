// SPDX-License-Identifier: Apache-2.0
// version: what --version says, also as a document.
#include "service/commands.h"
#include "service/exit_status.h"

int run_version(const Options&, Output& out) {
    out.doc()["version"] = MK_PROJECT_VERSION;
    out.text("morrowkeep-service %s\n", MK_PROJECT_VERSION);
    return service_exit::kExitOk;
}
