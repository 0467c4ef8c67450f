#include "erase/settings.h"

char gErasePassword[33];
