// One function per command family; each returns the exit status and fills the output.
#pragma once

#include "service/cli.h"
#include "service/output.h"

int run_identify(const Options& options, Output& out);
int run_status(const Options& options, Output& out);
int run_smart(const Options& options, Output& out);
int run_health(const Options& options, Output& out);        // SMART verdict and attributes, NVMe health log
int run_erase(const Options& options, Output& out);         // secure, overwrite, crypto-scramble
int run_erase_status(const Options& options, Output& out);  // a sanitize under way
int run_security(const Options& options, Output& out);      // unlock, disable
int run_firmware_check(const Options& options, Output& out);
int run_firmware(const Options& options, Output& out);  // download, update, reinit
int run_settings_decode(const Options& options, Output& out);
