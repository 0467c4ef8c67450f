// SPDX-License-Identifier: Apache-2.0
// record verify in the statically linked rescue program: it has no libcrypto, and says so.
#include "service/commands.h"
#include "service/exit_status.h"

int run_record_verify(const Options&, Output& out) {
    out.error("this program is built without libcrypto: records are neither signed nor checked here");
    return service_exit::kExitFailed;
}
