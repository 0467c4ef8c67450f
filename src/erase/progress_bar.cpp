#include "erase/progress_bar.h"

#include <cstdio>

void ProgressBar(int percent) {
    // One blank less from two digits on keeps the bar in its column.
    std::printf(percent <= 9 ? "\r\t\tProgress : %d%%  " : "\r\t\tProgress : %d%% ", percent);
    std::putchar('[');
    for (int i = 0; i < 25; ++i) std::putchar(i < percent / 4 ? '=' : ' ');
    std::putchar(']');
    std::fflush(stdout);
}
