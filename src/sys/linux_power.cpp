// The real user identity and restart. Linked into the installed utility only: no test program
// links this file, so no test can restart the computer.
#include <morrowkeep/sys/sys.h>

#include <sys/reboot.h>
#include <unistd.h>

int sys_setuid(uid_t uid) { return ::setuid(uid); }
int sys_reboot(int cmd) { return ::reboot(cmd); }
