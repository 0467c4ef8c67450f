// The command line of morrowkeep-service: subcommands in the form `COMMAND [SUB] ARGS [OPTIONS]`.
#pragma once

#include <string>
#include <vector>

constexpr const char kDefaultConfig[] = "/etc/morrowkeep/service.conf";
constexpr const char kDefaultDriveTable[] = "/etc/morrowkeep/drive_table.txt";

struct Options {
    std::string command;  // "identify", "erase secure", "firmware check", ...
    std::vector<std::string> devices;
    std::string device;  // commands on one device; also devices[0] after parsing
    std::string image;   // firmware IMAGE, settings SETTING.BIN
    std::string out;     // settings decode OUT
    std::string config = kDefaultConfig;
    bool config_given = false;
    bool changes_drive = false;  // the command's row says it changes the drive
    bool json = false;
    bool yes = false;  // --yes-i-know-what-i-am-doing
    std::string password_file;
    bool allow_overwrite = false;
    std::string record;    // erase: the record of the erasure, written there
    bool no_wait = false;  // sanitize: return once the drive has accepted the start
    bool quiet = false;    // no progress lines
    std::string verify;    // erase overwrite, secure: "" none, "full" every sector, "sample" a part
    bool master = false;   // erase secure, security: the master password instead of the user's
    bool crypto = false;   // erase secure on NVMe: a cryptographic erase
    std::string action;    // erase sanitize on NVMe: block, crypto or overwrite
    std::string prometheus;
    std::string drive_table = kDefaultDriveTable;  // health, status: names beside the built-in ones
    bool drive_table_given = false;
    bool burner_mode = false;  // firmware check: the burner flow's check, without the normal-code header

    std::string self_test_type;  // selftest: short, extended or conveyance
    bool wait = false;           // selftest: follow the test to its end
    bool abort = false;          // selftest: stop the test under way
    // erase: who erased, for the record (else SUDO_USER, else the login name), and the Ed25519
    // private key (PEM) that signs the record.
    std::string operator_name;
    std::string sign_key;
    // record verify: the record to check, and the Ed25519 public key (PEM) it must be signed with.
    std::string record_file;
    std::string public_key;
};

struct CommandRow;

// Parses the command line against the command table. Returns -1 when a command is to run
// (`options` filled, `row` its row); otherwise the exit status of a run that ended here (help,
// version, a usage error, already printed).
int parse_command_line(int argc, char** argv, Options* options, const CommandRow** row);
