/*
 * Turns argv into an Options value and the CommandRow to run by building a CLI11 app from the
 * command table: one subcommand per row, with a two-word path such as "erase secure" nested under
 * a group subcommand, and each row's args bits choosing which registrations from kOptionSpecs it
 * gets. Every registration binds into the same Options object, so a field is filled only by the
 * subcommand actually given. Before CLI11 parses, a raw scan of argv refuses forms it would read
 * loosely. After parsing, the parsed leaf is found and the fields that depend on its row are set;
 * help, version and usage errors end the run here with an exit status.
 */
#include "service/cli.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "service/command_table.h"
#include "service/exit_status.h"
#include "service/output.h"

namespace {

// Only rows whose changes_drive is true get this flag, bound to Options::yes; parsing records it
// and never rejects its absence itself.
const char kGuardFlag[] = "--yes-i-know-what-i-am-doing";

// An empty name would reach the commands as no device or no file at all.
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("an empty name is not allowed") : std::string(); }, "",
    "NOT_EMPTY");

// add_row calls add for every spec whose bit is set in the row's args. Specs that register the
// same names (the two --password-file, --master and --record forms) are alternatives: a row
// carrying both would register a name twice, which CLI11 refuses by throwing.
struct OptionSpec {
    unsigned bit;
    void (*add)(CLI::App* app, Options* o);
};

// How each CommandArg appears on the command line; positional arguments first, in their order.
const OptionSpec kOptionSpecs[] = {
    {kArgDevices,
     [](CLI::App* app, Options* o) {
         // A required vector positional: at least one name, and every further positional word
         // joins the list.
         app->add_option("DEVICE", o->devices, "device node, e.g. /dev/sda or /dev/nvme0")
             ->required()
             ->check(kNotEmpty);
     }},
    {kArgDevicesOrAll,
     [](CLI::App* app, Options* o) {
         // Not required, so giving no names leaves devices empty; that empty list is the "none"
         // case the help text describes.
         app->add_option("DEVICE", o->devices, "device node, e.g. /dev/sda or /dev/nvme0; none: every drive scan finds")
             ->check(kNotEmpty);
     }},
    {kArgDevice,
     [](CLI::App* app, Options* o) {
         // A single name into device; parse_command_line copies it into devices afterwards, so
         // both hold it.
         app->add_option("DEVICE", o->device, "device node, e.g. /dev/sda")->required()->check(kNotEmpty);
     }},
    {kArgImage, [](CLI::App* app,
                   Options* o) { app->add_option("IMAGE", o->image, "firmware image")->required()->check(kNotEmpty); }},
    {kArgSettingOut,
     [](CLI::App* app, Options* o) {
         // SETTING shares Options::image with IMAGE; no row in the table sets both bits, so the
         // two never collide.
         app->add_option("SETTING", o->image, "encoded settings file (Setting.BIN)")->required()->check(kNotEmpty);
         app->add_option("OUT", o->out, "where the decoded text goes (created 0600)")->required()->check(kNotEmpty);
     }},
    {kArgRecordFile,
     [](CLI::App* app, Options* o) {
         app->add_option("FILE", o->record_file, "the record, as erase --record wrote it")
             ->required()
             ->check(kNotEmpty);
         // Optional; when absent, public_key stays empty.
         app->add_option("--public-key", o->public_key,
                         "the record must be signed with the Ed25519 public key in FILE (PEM)")
             ->check(kNotEmpty);
     }},
    {kOptPrometheus,
     [](CLI::App* app, Options* o) {
         app->add_option("--prometheus", o->prometheus,
                         "also write the node exporter's textfile FILE (replaced atomically)")
             ->check(kNotEmpty);
     }},
    {kOptErasePassword,
     [](CLI::App* app, Options* o) {
         // This form rejects an empty name; the kOptPassword form below registers the same option
         // without that check.
         app->add_option("--password-file", o->password_file, "first line: the ATA user password to erase with")
             ->check(kNotEmpty);
     }},
    {kOptPassword,
     [](CLI::App* app, Options* o) {
         app->add_option("--password-file", o->password_file, "first line: the drive's ATA password");
     }},
    {kOptAllowOverwrite,
     [](CLI::App* app, Options* o) {
         app->add_flag("--allow-overwrite", o->allow_overwrite, "a frozen drive: overwrite it with FFh instead");
     }},
    {kOptEraseMaster,
     [](CLI::App* app, Options* o) {
         app->add_flag("--master", o->master, "a drive holding a password: erase with its master password");
     }},
    {kOptMaster,
     [](CLI::App* app, Options* o) { app->add_flag("--master", o->master, "the password is the master password"); }},
    {kOptNoWait,
     [](CLI::App* app, Options* o) {
         app->add_flag("--no-wait", o->no_wait, "return once the drive has started the sanitize");
     }},
    {kOptQuiet, [](CLI::App* app, Options* o) { app->add_flag("--quiet", o->quiet, "no progress lines"); }},
    {kOptRecord,
     [](CLI::App* app, Options* o) {
         // The three options travel under one bit, so every row that can write a record can also
         // name its operator and signing key.
         app->add_option("--record", o->record, "write a record of the erasure to FILE (0600, replaced atomically)")
             ->check(kNotEmpty);
         app->add_option("--operator", o->operator_name,
                         "who erases, for the record (default: SUDO_USER, else the login name)")
             ->check(kNotEmpty);
         app->add_option("--sign-key", o->sign_key, "sign the record with the Ed25519 private key in FILE (PEM)")
             ->check(kNotEmpty);
     }},
    {kOptRecordIn,
     [](CLI::App* app, Options* o) {
         // Binds the same names and fields (record, sign_key) as kOptRecord, but --record is
         // required here.
         app->add_option("--record", o->record, "the erasure's record to complete (replaced atomically)")
             ->required()
             ->check(kNotEmpty);
         app->add_option("--sign-key", o->sign_key,
                         "a signed record: sign it again with the Ed25519 private key in FILE (PEM)")
             ->check(kNotEmpty);
     }},
    // --verify reads every sector back afterwards; --verify=sample one chunk in 100.
    {kOptVerify,
     [](CLI::App* app, Options* o) {
         // A flag with a default value: a bare --verify stores "full", --verify=sample stores
         // "sample", any other value fails IsMember as a usage error, and leaving it out keeps
         // verify empty.
         app->add_flag("--verify{full}", o->verify,
                       "read every sector back afterwards (--verify=sample: 1 % of the drive, evenly spread)")
             ->check(CLI::IsMember({"full", "sample"}));
     }},
    {kOptConfig,
     [](CLI::App* app, Options* o) {
         // capture_default_str shows kDefaultConfig in the help; because the field already holds
         // that default, config_given, set after parsing, is what tells a given path from the
         // default one.
         app->add_option("--config", o->config, "configuration file")->capture_default_str()->check(kNotEmpty);
     }},
    {kOptBurner,
     [](CLI::App* app, Options* o) {
         app->add_flag("--burner", o->burner_mode, "the burner flow's check: skip the normal-code header");
     }},
    {kOptCrypto,
     [](CLI::App* app, Options* o) {
         app->add_flag("--crypto", o->crypto, "NVMe: Format NVM with a cryptographic erase, not a user data erase");
     }},
    {kOptAction,
     [](CLI::App* app, Options* o) {
         // Required and checked with IsMember, so a parsed sanitize row always carries one of the
         // three words.
         app->add_option("--action", o->action, "block, crypto or overwrite")
             ->required()
             ->check(CLI::IsMember({"block", "crypto", "overwrite"}));
     }},
    {kOptDriveTable,
     [](CLI::App* app, Options* o) {
         // As with --config, the field starts at its default and drive_table_given records whether
         // the option appeared.
         app->add_option("--drive-table", o->drive_table, "attribute names beside the built-in ones")
             ->capture_default_str()
             ->check(kNotEmpty);
     }},
    {kOptSelfTest,
     [](CLI::App* app, Options* o) {
         CLI::Option* type = app->add_option("--type", o->self_test_type, "short, extended or conveyance (SATA)")
                                 ->check(CLI::IsMember({"short", "extended", "conveyance"}));
         // --abort conflicts with --type, and --wait with --abort, while --type with --wait is
         // allowed: "selftest /dev/sda --abort --wait" is a usage error.
         CLI::Option* abort = app->add_flag("--abort", o->abort, "stop the self-test under way")->excludes(type);
         app->add_flag("--wait", o->wait, "follow the self-test to its end and report its result")->excludes(abort);
     }},
};

// The row's subcommand, under its group's (made on first use).
CLI::App* add_row(CLI::App& app, const CommandRow& row, std::map<std::string, CLI::App*>* groups, Options* o) {
    // Only the first space splits: "erase secure" gives group "erase" and subcommand "secure"; a
    // path without a space goes directly under the app.
    std::string path = row.path;
    CLI::App* parent = &app;
    size_t space = path.find(' ');
    if (space != std::string::npos) {
        std::string group = path.substr(0, space);
        // operator[] inserts a null pointer for a group not seen yet, so the test below creates
        // each group once and later rows reuse it.
        parent = (*groups)[group];
        if (!parent) {
            const char* summary = "";
            // A group missing from kCommandGroups is still created, with an empty summary.
            for (size_t i = 0; i < kCommandGroupCount; ++i)
                if (group == kCommandGroups[i].name) summary = kCommandGroups[i].summary;
            parent = app.add_subcommand(group, summary);
            // A group word alone, such as "erase" with nothing after it, is then a usage error.
            parent->require_subcommand(1);
            (*groups)[group] = parent;
        }
        path = path.substr(space + 1);
    }
    CLI::App* sub = parent->add_subcommand(path, row.summary);
    // Specs are applied in table order, which keeps the positional arguments in the order
    // kOptionSpecs lists them.
    for (const OptionSpec& spec : kOptionSpecs)
        if (row.args & spec.bit) spec.add(sub, o);
    sub->add_flag("--json", o->json, "one JSON document on standard output");
    if (row.changes_drive) sub->add_flag(kGuardFlag, o->yes, "required: this command changes the drive");
    return sub;
}

// A usage error with --json still gives scripts their document.
int usage_error(int argc, char** argv, const std::string& message) {
    // The raw argv is scanned because the error may come before CLI11 reached --json; an exact
    // "--json" anywhere counts.
    bool json = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) json = true;
    std::fprintf(stderr, "morrowkeep-service: %s\nRun with --help for the commands and options.\n", message.c_str());
    if (json) {
        nlohmann::json doc = {{"json_format_version", kJsonFormatVersion},
                              {"exit_status", service_exit::kExitUsage},
                              {"error", message},
                              {"messages", nlohmann::json::array({message_json(message, "error")})},
                              {"morrowkeep_version", version_json()}};
        print_stdout(json_text(doc) + "\n");
    }
    return service_exit::kExitUsage;
}

// Help and version in one write, so that a failure to write them is seen with its reason.
int print_exit(CLI::App& app, const CLI::Error& e) {
    std::ostringstream text, errors;
    // app.exit writes the help or version text into the streams and returns its status; collecting
    // the text first lets print_stdout make a single write.
    int status = app.exit(e, text, errors);
    print_stdout(text.str());
    std::fputs(errors.str().c_str(), stderr);
    return status;
}

}  // namespace

int parse_command_line(int argc, char** argv, Options* o, const CommandRow** row) {
    *row = nullptr;
    CLI::App app{"morrowkeep-service: maintenance of Tarvik SSDs, every operation a guarded command",
                 "morrowkeep-service"};
    app.set_version_flag("--version", std::string("morrowkeep-service ") + MK_PROJECT_VERSION);
    // A run naming no command is therefore a usage error.
    app.require_subcommand(1);
    app.footer(
        "Exit statuses: 0 ok, 1 failed or refused by the drive, 2 usage, 3 device not found or not\n"
        "identified, 4 device in use, 5 guard flag missing, 6 file rejected, 7 configuration error,\n"
        "8 a drive reports itself failing (health).");

    // leaves pairs each leaf subcommand with its row so the parsed one can be found after parse.
    std::map<std::string, CLI::App*> groups;
    std::vector<std::pair<CLI::App*, const CommandRow*>> leaves;
    for (size_t i = 0; i < kCommandCount; ++i)
        leaves.push_back({add_row(app, kCommands[i], &groups, o), &kCommands[i]});

    // The guard flag is given or not: "=VALUE" (even an empty one from a script's variable) is not
    // a way to give it, nor to withhold it.
    const size_t guard_length = std::strlen(kGuardFlag);
    // The scan stops at "--", after which words are positionals. "-h" alone passes, "-hjson" and
    // "-h=1" are refused, and "--help" is untouched since it doesn't start with "-h".
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strncmp(argv[i], kGuardFlag, guard_length) == 0 && argv[i][guard_length] == '=')
            return usage_error(argc, argv, std::string(kGuardFlag) + " takes no value; give it alone or not at all");
        // -h is the only short option: "-h=1" or "-hjson" would otherwise be help, the rest dropped.
        if (std::strncmp(argv[i], "-h", 2) == 0 && argv[i][2] != '\0')
            return usage_error(argc, argv,
                               std::string("unknown option ") + argv[i] + ": -h takes no value and no other letters");
    }

    // CLI11 answers help and version before it looks at what was left over, and reads "-hx" as
    // "-h -x": an argument it did not take makes the command line wrong all the same.
    auto help_or_usage_error = [&](const CLI::Error& e) {
        // remaining(true) also collects leftovers of subcommands; any word left means help or
        // version came with something CLI11 did not take.
        std::vector<std::string> left = app.remaining(true);
        if (!left.empty()) return usage_error(argc, argv, CLI::ExtrasError(left).what());
        return print_exit(app, e);
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return help_or_usage_error(e);
    } catch (const CLI::CallForAllHelp& e) {
        return help_or_usage_error(e);
    } catch (const CLI::CallForVersion& e) {
        return help_or_usage_error(e);
    } catch (const CLI::ParseError& e) {
        // Every other parse error, such as a missing required option or a failed check, becomes a
        // usage error.
        return usage_error(argc, argv, e.what());
    }

    // require_subcommand(1) at the top and in each group leaves at most one leaf parsed.
    for (const auto& leaf : leaves) {
        if (!leaf.first->parsed()) continue;
        *row = leaf.second;
        o->command = leaf.second->path;
        o->changes_drive = leaf.second->changes_drive;
        // get_option_no_throw gives null for rows without the option; count() counts only
        // appearances on the command line, not the captured default.
        if (CLI::Option* c = leaf.first->get_option_no_throw("--config")) o->config_given = c->count() > 0;
        if (CLI::Option* t = leaf.first->get_option_no_throw("--drive-table")) o->drive_table_given = t->count() > 0;
    }
    // Rows taking a list leave device empty, so their devices are kept as parsed.
    if (!o->device.empty()) o->devices = {o->device};
    // -1 tells the caller to run *row with the filled options.
    return -1;
}
