#include "erase/progress_bar.h"

#include <morrowkeep/device/library_output.h>

void ProgressBar(int percent) {
    out_progress(percent);
    // One blank less from two digits on keeps the bar in its column.
    out_printf(OutputLevel::Progress, percent <= 9 ? "\r\t\tProgress : %d%%  " : "\r\t\tProgress : %d%% ", percent);
    char bar[28] = "[";
    for (int i = 0; i < 25; ++i) bar[1 + i] = i < percent / 4 ? '=' : ' ';
    bar[26] = ']';
    out_text(OutputLevel::Progress, bar, 27);
    out_flush();
}
