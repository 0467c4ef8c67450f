// SPDX-License-Identifier: Apache-2.0
#include "service/sata_device.h"

#include <string>

#include "service/exit_status.h"
#include "service/password.h"

// Only the first named device is used, so o.devices must hold at least one path. An NVMe path is
// refused as a usage error before anything is opened, which leaves nothing to close.
int open_sata_device(const Options& o, Device* d, Output& out) {
    const std::string& path = o.devices.front();
    if (names_nvme_device(path)) {
        out.error(o.command + " works on SATA drives; " + path + " is an NVMe device");
        return service_exit::kExitUsage;
    }
    std::string error;
    // open_device's status is handed back unchanged. Its message is said here, so the caller only
    // has to return the status.
    int opened = open_device(path, command_access(o), d, &error);
    if (opened != service_exit::kExitOk) out.error(error);
    return opened;
}

int take_security_password(const Options& o, SecurityPassword* password, Output& out) {
    password->master = o.master;
    std::string error;
    int status = service_exit::kExitOk;
    // status starts at kExitOk and is set by read_password only when it fails. On success this
    // always returns kExitOk.
    if (!read_password(o.password_file, &password->bytes, &error, &status)) {
        out.error(error);
        return status;
    }
    return service_exit::kExitOk;
}
