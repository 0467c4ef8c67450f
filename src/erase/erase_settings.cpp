/*
 * Defines the global erase password buffer, 33 chars, declared in erase_settings.h.
 */
#include "erase/erase_settings.h"

char gErasePassword[33];
