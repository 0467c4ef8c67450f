// The waiting message that a second thread keeps alive while the security erase runs.
#pragma once

#include <atomic>

// Raised while the security erase sequence runs; the waiting-message thread ends once it finds
// it lowered.
extern std::atomic<bool> bProgress_thread;

// Thread body: redraws "Please wait..." with zero to three dots, one step a second, while
// bProgress_thread is raised. The argument is not used.
void* ProgressThread(void* unused);
