/*
 * Defines storage for the vendor unlock signature that the settings header declares.
 */
#include <morrowkeep/vendor/settings.h>

unsigned char gAPKey[5];
