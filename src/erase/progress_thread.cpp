/*
 * Keeps a waiting message alive on its own thread, printing one of four frames each second.
 * Another thread stops it through the shared bProgress_thread flag.
 */
#include "erase/progress_thread.h"

#include <cstring>

#include <morrowkeep/device/library_output.h>
#include <morrowkeep/sys/sys.h>

// Starts lowered, so a thread started before the flag is raised returns without printing.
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
        out_text(OutputLevel::Progress, kTexts[counter % 4], std::strlen(kTexts[counter % 4]));
        out_flush();
        ++counter;
        // The flag is checked only between one-second sleeps, so the thread ends up to a second
        // after it is lowered.
        sys_sleep(1);
    }
    return nullptr;
}
