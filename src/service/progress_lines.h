// SPDX-License-Identifier: Apache-2.0
// Progress of a long operation where people or logs see it: on a terminal one line redrawn;
// otherwise one line per 5 % and at most one a minute, so that an hour-long run leaves a few
// dozen lines in a log; none with --quiet. Never in the JSON document (standard error then).
#pragma once

#include <cstdio>
#include <ctime>

#include "service/cli.h"

class Progress {
public:
    Progress(const Options& options, const char* what);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void show(unsigned percent);

private:
    const char* what_;
    bool quiet_;
    FILE* stream_;
    bool terminal_;
    bool drawn_ = false;
    int shown_ = -1;
    time_t last_ = 0;
};
