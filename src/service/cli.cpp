#include "service/cli.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "service/exit_status.h"
#include "service/output.h"

namespace {

const char kGuardFlag[] = "--yes-i-know-what-i-am-doing";

// An empty name would reach the commands as no device or no file at all.
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("an empty name is not allowed") : std::string(); }, "",
    "NOT_EMPTY");

void add_json(CLI::App* app, Options* o) { app->add_flag("--json", o->json, "one JSON document on standard output"); }

void add_config(CLI::App* app, Options* o) {
    app->add_option("--config", o->config, "configuration file")->capture_default_str()->check(kNotEmpty);
}

void add_guard(CLI::App* app, Options* o) {
    app->add_flag(kGuardFlag, o->yes, "required: this command changes the drive");
}

void add_drive_table(CLI::App* app, Options* o) {
    app->add_option("--drive-table", o->drive_table, "attribute names beside the built-in ones")
        ->capture_default_str()
        ->check(kNotEmpty);
}

CLI::App* add_device_command(CLI::App* parent, const char* name, const char* help, Options* o, bool many) {
    CLI::App* app = parent->add_subcommand(name, help);
    if (many)
        app->add_option("DEVICE", o->devices, "device node, e.g. /dev/sda or /dev/nvme0")->required()->check(kNotEmpty);
    else
        app->add_option("DEVICE", o->device, "device node, e.g. /dev/sda")->required()->check(kNotEmpty);
    add_json(app, o);
    return app;
}

// A usage error with --json still gives scripts their document.
int usage_error(int argc, char** argv, const std::string& message) {
    bool json = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) json = true;
    std::fprintf(stderr, "morrowkeep-service: %s\nRun with --help for the commands and options.\n", message.c_str());
    if (json) {
        nlohmann::json doc = {
            {"json_format_version", kJsonFormatVersion}, {"exit_status", kExitUsage}, {"error", message}};
        print_stdout(json_text(doc) + "\n");
    }
    return kExitUsage;
}

// Help and version in one write, so that a failure to write them is seen with its reason.
int print_exit(CLI::App& app, const CLI::Error& e) {
    std::ostringstream text, errors;
    int status = app.exit(e, text, errors);
    print_stdout(text.str());
    std::fputs(errors.str().c_str(), stderr);
    return status;
}

}  // namespace

int parse_command_line(int argc, char** argv, Options* o) {
    CLI::App app{"morrowkeep-service: maintenance of Tarvik SSDs, every operation a guarded command",
                 "morrowkeep-service"};
    app.set_version_flag("--version", std::string("morrowkeep-service ") + MK_PROJECT_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Exit statuses: 0 ok, 1 failed or refused by the drive, 2 usage, 3 device not found or not\n"
        "identified, 4 device in use, 5 guard flag missing, 6 file rejected, 7 configuration error,\n"
        "8 a drive reports itself failing (health).");

    add_device_command(&app, "identify", "model, serial, firmware, capacity, security state, snapshot state", o, true);
    CLI::App* status = add_device_command(&app, "status", "snapshot state, error and last backup of each device", o,
                                          true);
    status
        ->add_option("--prometheus", o->prometheus,
                     "also write the node exporter's textfile FILE (replaced "
                     "atomically)")
        ->check(kNotEmpty);
    add_drive_table(status, o);
    add_device_command(&app, "smart", "SMART READ DATA: the attribute table and its checksum (SATA)", o, false);
    add_drive_table(
        add_device_command(&app, "health", "the drive's own health: SMART verdict and attributes, NVMe health log", o,
                           true),
        o);

    CLI::App* erase = app.add_subcommand("erase", "wipe a SATA drive");
    erase->require_subcommand(1);
    CLI::App* secure = add_device_command(erase, "secure", "ATA security erase; the drive's estimate first", o, false);
    add_guard(secure, o);
    secure->add_option("--password-file", o->password_file, "first line: the ATA user password to erase with")
        ->check(kNotEmpty);
    secure->add_flag("--allow-overwrite", o->allow_overwrite, "a frozen drive: overwrite it with FFh instead");
    secure->add_flag("--master", o->master, "a drive holding a password: erase with its master password");
    secure->add_flag("--quiet", o->quiet, "no progress lines");
    secure->add_option("--record", o->record, "write a record of the erasure to FILE (0600, replaced atomically)");
    CLI::App* overwrite = add_device_command(erase, "overwrite", "write FFh over every sector", o, false);
    add_guard(overwrite, o);
    overwrite->add_flag("--quiet", o->quiet, "no progress lines");
    overwrite->add_option("--record", o->record, "write a record of the erasure to FILE (0600, replaced atomically)");
    for (const char* name : {"crypto-scramble", "block-erase"}) {
        CLI::App* sub = add_device_command(erase, name,
                                           *name == 'c' ? "CRYPTO SCRAMBLE EXT: the drive changes its data key"
                                                        : "BLOCK ERASE EXT: the drive erases every block",
                                           o, false);
        add_guard(sub, o);
        sub->add_flag("--no-wait", o->no_wait, "return once the drive has started the sanitize");
        sub->add_flag("--quiet", o->quiet, "no progress lines");
        sub->add_option("--record", o->record, "write a record of the erasure to FILE (0600, replaced atomically)");
    }
    add_device_command(erase, "status", "SANITIZE STATUS EXT: the progress of a sanitize under way", o, false);

    CLI::App* security = app.add_subcommand("security", "a SATA drive holding a password back into use");
    security->require_subcommand(1);
    for (const char* name : {"unlock", "disable"}) {
        CLI::App* sub = add_device_command(security, name,
                                           *name == 'u' ? "SECURITY UNLOCK until the next power cycle"
                                                        : "SECURITY DISABLE PASSWORD (unlocking first if locked)",
                                           o, false);
        add_guard(sub, o);
        sub->add_option("--password-file", o->password_file, "first line: the drive's ATA password");
        sub->add_flag("--master", o->master, "the password is the master password");
    }

    CLI::App* firmware = app.add_subcommand("firmware", "firmware images and updates");
    firmware->require_subcommand(1);
    CLI::App* check = firmware->add_subcommand("check", "check an image file offline (no device)");
    check->add_option("IMAGE", o->image, "firmware image")->required()->check(kNotEmpty);
    check->add_flag("--burner", o->burner_mode, "the burner flow's check: skip the normal-code header");
    add_json(check, o);
    struct Flow {
        const char* name;
        const char* help;
    };
    for (const Flow& flow : {Flow{"download", "standard DOWNLOAD MICROCODE of IMAGE"},
                             Flow{"update", "controller update: info block kept, IMAGE sent, info block written"},
                             Flow{"reinit", "full re-initialisation from IMAGE: burner, erase, flash, info block"}}) {
        CLI::App* app_flow = add_device_command(firmware, flow.name, flow.help, o, false);
        app_flow->add_option("IMAGE", o->image, "firmware image")->required()->check(kNotEmpty);
        add_guard(app_flow, o);
        add_config(app_flow, o);
    }

    CLI::App* settings = app.add_subcommand("settings", "settings files");
    settings->require_subcommand(1);
    CLI::App* decode = settings->add_subcommand("decode", "decode an encoded settings file into OUT");
    decode->add_option("SETTING", o->image, "encoded settings file (Setting.BIN)")->required()->check(kNotEmpty);
    decode->add_option("OUT", o->out, "where the decoded text goes (created 0600)")->required()->check(kNotEmpty);
    add_json(decode, o);

    // The guard flag is given or not: "=VALUE" (even an empty one from a script's variable) is not
    // a way to give it, nor to withhold it.
    const size_t guard_length = std::strlen(kGuardFlag);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strncmp(argv[i], kGuardFlag, guard_length) == 0 && argv[i][guard_length] == '=')
            return usage_error(argc, argv, std::string(kGuardFlag) + " takes no value; give it alone or not at all");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return print_exit(app, e);
    } catch (const CLI::CallForAllHelp& e) {
        return print_exit(app, e);
    } catch (const CLI::CallForVersion& e) {
        return print_exit(app, e);
    } catch (const CLI::ParseError& e) {
        return usage_error(argc, argv, e.what());
    }

    for (CLI::App* sub : app.get_subcommands()) {
        o->command = sub->get_name();
        for (CLI::App* leaf : sub->get_subcommands()) o->command += " " + leaf->get_name();
    }
    for (CLI::App* sub : app.get_subcommands())
        for (CLI::App* leaf : sub->get_subcommands())
            if (CLI::Option* c = leaf->get_option_no_throw("--config")) o->config_given = c->count() > 0;
    for (CLI::App* sub : app.get_subcommands())
        if (CLI::Option* t = sub->get_option_no_throw("--drive-table")) o->drive_table_given = t->count() > 0;
    if (!o->device.empty()) o->devices = {o->device};
    return -1;
}
