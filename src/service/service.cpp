#include "service/service.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "service/cli.h"
#include "service/commands.h"
#include "service/exit_status.h"
#include "service/output.h"

namespace {

int run(int argc, char** argv) {
    Options options;
    int parsed = parse_command_line(argc, argv, &options);
    if (parsed >= 0) return end_standard_output(parsed);
    Output out(options.json, options.command);
    int status;
    const std::string& c = options.command;
    if (c == "identify")
        status = run_identify(options, out);
    else if (c == "status")
        status = run_status(options, out);
    else if (c == "smart")
        status = run_smart(options, out);
    else if (c == "health")
        status = run_health(options, out);
    else if (c == "erase status")
        status = run_erase_status(options, out);
    else if (c.compare(0, 6, "erase ") == 0)
        status = run_erase(options, out);
    else if (c.compare(0, 9, "security ") == 0)
        status = run_security(options, out);
    else if (c == "firmware check")
        status = run_firmware_check(options, out);
    else if (c.compare(0, 9, "firmware ") == 0)
        status = run_firmware(options, out);
    else if (c == "settings decode")
        status = run_settings_decode(options, out);
    else {
        out.error("unknown command " + c);
        status = kExitUsage;
    }
    return out.finish(status);
}

}  // namespace

int morrowkeep_service_main(int argc, char** argv) {
    open_standard_descriptors();
    // A reader that went away is a write error to report, not a signal that ends a flow midway.
    struct sigaction ignore, saved;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved);
    int status = run(argc, argv);
    sigaction(SIGPIPE, &saved, nullptr);
    return status;
}
