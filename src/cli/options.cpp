/*
 * Matches the second argument against a fixed table, in which each option appears in lower and
 * upper case. Action options carry the default query, and report options carry no action.
 */
#include "cli/options.h"

#include <cstring>

namespace {
struct Entry {
    const char* text;
    int action;
    int query;
};
const Entry kOptions[] = {
    {"-b", kActionBackup, kQueryStateAndTime},
    {"-B", kActionBackup, kQueryStateAndTime},
    {"-r", kActionRecovery, kQueryStateAndTime},
    {"-R", kActionRecovery, kQueryStateAndTime},
    {"-e", kActionErase, kQueryStateAndTime},
    {"-E", kActionErase, kQueryStateAndTime},
    {"-s", kActionNone, kQueryErrorCode},
    {"-S", kActionNone, kQueryErrorCode},
    {"-a", kActionNone, kQueryStateAndTime},
    {"-A", kActionNone, kQueryStateAndTime},
    {"-t", kActionNone, kQueryTime},
    {"-T", kActionNone, kQueryTime},
};
}  // namespace

Selection select_option(const char* option) {
    Selection s;
    // The scan does not stop at a match, but the texts are all distinct, so at most one entry
    // applies. With no match, s keeps its defaults.
    for (const Entry& e : kOptions)
        if (std::strcmp(option, e.text) == 0) {
            s.action = e.action;
            s.query = e.query;
        }
    return s;
}
