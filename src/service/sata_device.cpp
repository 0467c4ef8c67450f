// SPDX-License-Identifier: Apache-2.0
#include "service/sata_device.h"

#include <string>

#include "service/exit_status.h"
#include "service/password.h"

int open_sata_device(const Options& o, Access access, Device* d, Output& out) {
    const std::string& path = o.devices.front();
    if (names_nvme_device(path)) {
        out.error(o.command + " works on SATA drives; " + path + " is an NVMe device");
        return kExitUsage;
    }
    std::string error;
    int opened = open_device(path, access, d, &error);
    if (opened != kExitOk) out.error(error);
    return opened;
}

int take_security_password(const Options& o, SecurityPassword* password, Output& out) {
    password->master = o.master;
    std::string error;
    int status = kExitOk;
    if (!read_password(o.password_file, &password->bytes, &error, &status)) {
        out.error(error);
        return status;
    }
    return kExitOk;
}
