#include "cli/dispatch.h"

#include <cstdio>
#include <sys/reboot.h>

#include "cli/confirmation.h"
#include "cli/exit_status.h"
#include "snapshot/records.h"
#include <morrowkeep/sys/sys.h>

namespace {

const char kPreparing[] = "\nPreparing for the next backup, please wait for a moment.";
const char kRestartWarning[] = "\nTo complete the backup process, the system will restart automatically.";
const char kQuestion[] = "\nAre you sure you want to run Data Backup?(Y/N)";
const char kRecoveryDone[] = "To complete the recovery process, please do a power cycling on your system.";
const char kClockWrong[] =
    "The computer's clock reads %d, which the drive's time record cannot hold: set the clock and try again.\n";
const char kRestartYourself[] =
    "The computer did not restart: the backup completes when it restarts. Please restart the computer now.";

const unsigned kSecondsBeforeOk = 8;
const unsigned kSecondsBeforeRestart = 5;

// Only y or Y goes on; end of input and a word too long for the answer are refusals too.
bool backup_confirmed() {
    std::puts(kRestartWarning);
    std::fputs(kQuestion, stdout);
    std::fflush(stdout);
    char answer[128];
    return read_confirmation_word(stdin, answer, sizeof answer) && confirms(answer);
}

// The drive completes an accepted backup while the computer restarts.
int finish_backup() {
    std::fflush(stdout);
    sys_sleep(kSecondsBeforeOk);
    std::printf("OK(%d)\n", 0);
    // Whatever went to a file must be on the disk before the restart.
    std::fflush(stdout);
    sys_sleep(kSecondsBeforeRestart);
    sys_sync();
    sys_setuid(0);
    sys_reboot(RB_AUTOBOOT);
    // Still running: the restart did not happen, so the backup is not done yet.
    std::puts(kRestartYourself);
    return cli_exit::kExitOk;
}

int run_action(int fd, int action) {
    // Checked before anything is sent: the drive would keep a wrapped year.
    int year = 0;
    if (!clock_fits_time_record(&year)) {
        std::printf(kClockWrong, year);
        return cli_exit::kExitRefused;
    }
    if (GetSSDBacKupStatus(fd) == kSnapshotPreparing) {
        std::puts(kPreparing);
        return cli_exit::kExitRefused;
    }
    if (action == kActionBackup && !backup_confirmed()) return cli_exit::kExitRefused;

    const int sent = SSDBacKup(fd, action);
    // The clock passed the end of the record's years while the question waited.
    if (sent == kSnapshotClockWrong) {
        clock_fits_time_record(&year);
        std::printf(kClockWrong, year);
        return cli_exit::kExitRefused;
    }
    const bool accepted = sent == kSnapshotOk;
    switch (action) {
        case kActionBackup:
            if (!accepted) {
                std::printf("ERROR(B%d)\n", cli_exit::kExitBackupRejected);
                return cli_exit::kExitBackupRejected;
            }
            return finish_backup();
        case kActionRecovery:
            if (!accepted) {
                std::printf("ERROR(R%d)\n", cli_exit::kExitRecoveryRejected);
                return cli_exit::kExitRecoveryRejected;
            }
            std::printf("OK(%d)\n", 0);
            std::puts(kRecoveryDone);
            return cli_exit::kExitOk;
        default:
            if (!accepted) {
                std::printf("SECURITY_ERASE_ERROR(%d)\n", cli_exit::kExitEraseRejected);
                return cli_exit::kExitEraseRejected;
            }
            std::printf("ERASE_OK(%d)\n", 0);
            return cli_exit::kExitOk;
    }
}

// The reports' result codes are their exit statuses.
int run_report(int fd, int query) {
    switch (query) {
        case kQueryErrorCode: return GetSSDBacKupEC(fd);
        case kQueryTime: std::fputs("Get Backup Time :", stdout); return GetSSDBacKupTime(fd);
        default:
            std::fputs("Get Backup Time : ", stdout);
            if (GetSSDBacKupStatus(fd) == kSnapshotPreparing) {
                std::puts(kPreparing);
                return cli_exit::kExitPreparing;
            }
            return GetSSDBacKupTime(fd);
    }
}

}  // namespace

int run_selection(int fd, const Selection& selection) {
    if (selection.action != kActionNone) return run_action(fd, selection.action);
    return run_report(fd, selection.query);
}
