#include "service/service.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "service/cli.h"
#include "service/command_table.h"
#include "service/output.h"

namespace {

int run(int argc, char** argv) {
    Options options;
    const CommandRow* row = nullptr;
    int parsed = parse_command_line(argc, argv, &options, &row);
    if (parsed >= 0) return end_standard_output(parsed);
    Output out(options.json, options.command);
    return out.finish(row->run(options, out));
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
