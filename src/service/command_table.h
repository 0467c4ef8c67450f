// SPDX-License-Identifier: Apache-2.0
// The service's commands, one row each. The command line (CLI11 tree and help), the dispatch and
// the guard rule all come from these rows. To add a command: write its runner in a file of its
// own (`int run_NAME(const Options&, Output&)`, fill a result, render it as text or JSON), then
// declare it and add its row in command_table.cpp. Nothing else changes.
#pragma once

#include <cstddef>

#include "service/cli.h"
#include "service/output.h"

// What a command takes beyond --json. The positional arguments come first, in this order.
enum CommandArg : unsigned {
    kArgDevices = 1u << 0,         // DEVICE... (one or more)
    kArgDevice = 1u << 1,          // DEVICE (exactly one)
    kArgImage = 1u << 2,           // IMAGE
    kArgSettingOut = 1u << 3,      // SETTING OUT
    kOptPrometheus = 1u << 4,      // --prometheus FILE
    kOptErasePassword = 1u << 5,   // --password-file FILE (the password to erase with)
    kOptPassword = 1u << 6,        // --password-file FILE (the drive's password)
    kOptAllowOverwrite = 1u << 7,  // --allow-overwrite
    kOptMaster = 1u << 8,          // --master (the password given is the master password)
    kOptNoWait = 1u << 9,          // --no-wait
    kOptQuiet = 1u << 10,          // --quiet
    kOptRecord = 1u << 11,         // --record FILE
    kOptConfig = 1u << 12,         // --config FILE
    kOptBurner = 1u << 13,         // --burner
    kOptEraseMaster = 1u << 14,    // --master (erase with the master password)
    kArgDevicesOrAll = 1u << 15,   // DEVICE... (none: every drive scan finds)
    kOptVerify = 1u << 16,         // --verify[=full|sample] (read the drive back afterwards)
    kOptCrypto = 1u << 17,         // --crypto (NVMe: a cryptographic erase)
    kOptAction = 1u << 18,         // --action block|crypto|overwrite (required)
    kOptDriveTable = 1u << 19,     // --drive-table FILE (attribute names)
    kOptRecordIn = 1u << 20,       // --record FILE (required: an erasure's record to complete)
    kOptSelfTest = 1u << 21,       // --type short|extended|conveyance, --wait, --abort
    kArgRecordFile = 1u << 22,     // FILE (an erasure record) and --public-key FILE
};

using CommandRunner = int (*)(const Options& options, Output& out);

struct CommandRow {
    const char* path;     // "identify", "erase secure": a group's name, then the command's
    const char* summary;  // one line of help
    unsigned args;        // CommandArg bits
    bool changes_drive;   // takes the guard flag and opens the drive exclusively, as a whole disk
    CommandRunner run;
};

// A group of commands ("erase", "firmware"): its help line.
struct CommandGroup {
    const char* name;
    const char* summary;
};

extern const CommandRow kCommands[];
extern const size_t kCommandCount;
extern const CommandGroup kCommandGroups[];
extern const size_t kCommandGroupCount;

// The row of `path`, or null.
const CommandRow* find_command(const std::string& path);
