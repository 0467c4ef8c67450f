// The option table: which action or report an option text selects.
#pragma once

enum Action { kActionNone = 0, kActionBackup = 1, kActionRecovery = 2, kActionErase = 3 };
enum Query { kQueryStateAndTime = 0, kQueryErrorCode = 1, kQueryTime = 2 };

struct Selection {
    int action = kActionNone;
    int query = kQueryStateAndTime;
};

// Exact, case-sensitive match; any other text selects the state and time report.
Selection select_option(const char* option);
