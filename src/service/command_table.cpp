// SPDX-License-Identifier: Apache-2.0
#include "service/command_table.h"

#include <string>

#include "service/commands.h"

// The runners, each in its command's (or family's) file.
int run_identify(const Options& options, Output& out);
// The runners share one signature so that any of them can sit in a CommandRow; the table below is
// what ties a command path to its runner.
int run_status(const Options& options, Output& out);
int run_smart(const Options& options, Output& out);
int run_health(const Options& options, Output& out);
int run_erase_secure(const Options& options, Output& out);
int run_erase_overwrite(const Options& options, Output& out);
int run_erase_crypto_scramble(const Options& options, Output& out);
int run_erase_block_erase(const Options& options, Output& out);
int run_erase_sanitize(const Options& options, Output& out);
int run_erase_status(const Options& options, Output& out);  // a sanitize under way
int run_erase_verify(const Options& options, Output& out);
int run_security_unlock(const Options& options, Output& out);
int run_security_disable(const Options& options, Output& out);
int run_firmware_check(const Options& options, Output& out);
int run_firmware_download(const Options& options, Output& out);
int run_firmware_update(const Options& options, Output& out);
int run_firmware_reinit(const Options& options, Output& out);
int run_settings_decode(const Options& options, Output& out);
int run_version(const Options& options, Output& out);
int run_scan(const Options& options, Output& out);
int run_selftest(const Options& options, Output& out);
int run_record_verify(const Options& options, Output& out);

namespace {

// Shared by crypto-scramble, block-erase and sanitize: one device, --no-wait, --quiet, the record
// options and --config; sanitize adds kOptAction.
const unsigned kSanitize = kArgDevice | kOptNoWait | kOptQuiet | kOptRecord | kOptConfig;
// The three firmware flows take a device, then an IMAGE, in that positional order because
// kOptionSpecs lists kArgDevice before kArgImage.
const unsigned kFlow = kArgDevice | kArgImage | kOptConfig;

}  // namespace

// Each row gives the path typed on the command line, its help summary, its args bits, whether it
// changes the drive, and its runner. add_row registers rows in this order, so help lists them so.
// A row with changes_drive true gets the guard flag; args 0, as for scan and version, leaves only
// --json. The first word of a two-word path names its group in kCommandGroups.
const CommandRow kCommands[] = {
    {"scan", "the machine's drives (SATA/SCSI disks, NVMe controllers): identity, by-id name", 0, false, run_scan},
    {"identify", "model, serial, firmware, capacity, security state, snapshot state", kArgDevices, false, run_identify},
    {"status",
     "snapshot state, error and last backup, and the health verdict of each device (none named: every drive scan "
     "finds)",
     kArgDevicesOrAll | kOptPrometheus | kOptDriveTable, false, run_status},
    {"smart", "SMART READ DATA: the attribute table and its checksum (SATA)", kArgDevice, false, run_smart},
    {"health",
     "the drive's own health: SMART verdict and attributes, NVMe health log (none named: every drive scan finds)",
     kArgDevicesOrAll | kOptDriveTable, false, run_health},
    {"selftest", "start, follow or stop the drive's own self-test (--type short|extended|conveyance, or --abort)",
     kArgDevice | kOptSelfTest | kOptQuiet, false, run_selftest},
    {"erase secure", "ATA security erase; the drive's estimate first",
     kArgDevice | kOptErasePassword | kOptAllowOverwrite | kOptEraseMaster | kOptQuiet | kOptRecord | kOptVerify |
         kOptCrypto | kOptConfig,
     true, run_erase_secure},
    {"erase overwrite", "write FFh over every sector", kArgDevice | kOptQuiet | kOptRecord | kOptVerify | kOptConfig,
     true, run_erase_overwrite},
    {"erase crypto-scramble", "CRYPTO SCRAMBLE EXT: the drive changes its data key", kSanitize, true,
     run_erase_crypto_scramble},
    {"erase block-erase", "BLOCK ERASE EXT: the drive erases every block", kSanitize, true, run_erase_block_erase},
    {"erase sanitize", "NVMe Sanitize of every namespace, to completion (SATA: as crypto-scramble, block-erase)",
     kSanitize | kOptAction, true, run_erase_sanitize},
    {"erase status", "the progress of a sanitize under way (SANITIZE STATUS EXT, NVMe Sanitize Status log)", kArgDevice,
     false, run_erase_status},
    {"erase verify", "read the drive back and complete the verification of its erasure's record",
     kArgDevice | kOptVerify | kOptRecordIn, false, run_erase_verify},
    {"security unlock", "SECURITY UNLOCK until the next power cycle", kArgDevice | kOptPassword | kOptMaster, true,
     run_security_unlock},
    {"security disable", "SECURITY DISABLE PASSWORD (unlocking first if locked)",
     kArgDevice | kOptPassword | kOptMaster, true, run_security_disable},
    {"firmware check", "check an image file offline (no device)", kArgImage | kOptBurner, false, run_firmware_check},
    {"firmware download", "standard DOWNLOAD MICROCODE of IMAGE", kFlow, true, run_firmware_download},
    {"firmware update", "controller update: info block kept, IMAGE sent, info block written", kFlow, true,
     run_firmware_update},
    {"firmware reinit", "full re-initialisation from IMAGE: burner, erase, flash, info block", kFlow, true,
     run_firmware_reinit},
    {"settings decode", "decode an encoded settings file into OUT", kArgSettingOut, false, run_settings_decode},
    {"version", "the service's version", 0, false, run_version},
    {"record verify", "check an erasure record: its fields and its Ed25519 signature", kArgRecordFile, false,
     run_record_verify},
};
// Derived from the array, so a new row needs no other edit; here it counts 22 rows.
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Names match the first words of the two-word paths above; add_row looks them up by name, so their
// order here does not matter.
const CommandGroup kCommandGroups[] = {
    {"erase", "wipe a drive"},
    {"security", "a SATA drive holding a password back into use"},
    {"firmware", "firmware images and updates"},
    {"settings", "settings files"},
    {"record", "erasure records"},
};
// Five groups, counted from the array as with kCommandCount.
const size_t kCommandGroupCount = sizeof kCommandGroups / sizeof kCommandGroups[0];

// A linear search for an exact path: a group word alone, such as "erase", or an unknown path gives
// nullptr.
const CommandRow* find_command(const std::string& path) {
    for (const CommandRow& row : kCommands)
        if (path == row.path) return &row;
    return nullptr;
}
