#include "erase/progress_thread.h"

#include <cstdio>

#include "sys/sys.h"

std::atomic<bool> bProgress_thread{false};

void* ProgressThread(void*) {
    static const char* const kTexts[4] = {
        "\r\t\tPlease wait, this may take several minutes   ",
        "\r\t\tPlease wait, this may take several minutes.",
        "\r\t\tPlease wait, this may take several minutes..",
        "\r\t\tPlease wait, this may take several minutes...",
    };
    unsigned counter = 0;
    while (bProgress_thread.load()) {
        std::fputs(kTexts[counter % 4], stdout);
        std::fflush(stdout);
        ++counter;
        sys_sleep(1);
    }
    return nullptr;
}
