/*
 * Zero-initialised storage: 32 password bytes plus a terminator.
 */
#include <morrowkeep/erase/settings.h>

char gErasePassword[33];
