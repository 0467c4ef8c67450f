/*
 * Storage for the process-wide device path and NVMe flag the header declares.
 */
#include <morrowkeep/device/device_path.h>

char gdrvName[20];
unsigned char bnvme_dev;
