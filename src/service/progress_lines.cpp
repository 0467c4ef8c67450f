// SPDX-License-Identifier: Apache-2.0
#include "service/progress_lines.h"

#include <unistd.h>

#include <morrowkeep/sys/sys.h>

namespace {

const unsigned kStepPercent = 5, kLineSeconds = 60;

}  // namespace

Progress::Progress(const Options& o, const char* what)
    : what_(what), quiet_(o.quiet), stream_(o.json ? stderr : stdout), terminal_(isatty(fileno(stream_)) == 1) {}

Progress::~Progress() {
    if (drawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
}

void Progress::show(unsigned percent) {
    if (quiet_) return;
    if (terminal_) {
        std::fprintf(stream_, "\r%s: %3u%%", what_, percent);
        std::fflush(stream_);
        drawn_ = true;
        return;
    }
    time_t now = sys_time();
    if (shown_ >= 0 && (percent < static_cast<unsigned>(shown_) + kStepPercent || now - last_ < kLineSeconds)) return;
    std::fprintf(stream_, "%s: %u%%\n", what_, percent);
    std::fflush(stream_);
    shown_ = static_cast<int>(percent);
    last_ = now;
}
