// The erase password: the first line of a regular file, or typed on the terminal with echo off.
// Never taken from the command line, never printed.
#pragma once

#include <string>

// Reads the password into `password` (at most 32 bytes, not empty). False with `error` set, and
// `status` the exit status to end with.
bool read_password(const std::string& file, std::string* password, std::string* error, int* status);
