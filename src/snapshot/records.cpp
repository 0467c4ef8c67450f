/*
 * Builds and reads the snapshot time and status records that the channel functions carry.
 * SSDBacKup stamps the local time into a tagged, checksummed record and sends it along with an
 * action. The read side fetches the time or status record and maps its bytes to printed lines and
 * result codes. The status readers share read_status, which rejects a record without the tag byte,
 * while the time reader goes by the year byte alone. SSDBacKup and clock_fits_time_record share
 * the clock helpers, so both judge the same year range.
 */
#include "snapshot/records.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <morrowkeep/device/library_output.h>
#include "snapshot/channel.h"
#include <morrowkeep/sys/sys.h>

namespace {

enum : int {
    kSecond = kTimeRecordSecondAt,
    kMinute = kTimeRecordMinuteAt,
    kHour = kTimeRecordHourAt,
    kDay = kTimeRecordDayAt,
    kMonth = kTimeRecordMonthAt,
    kYear = kTimeRecordYearAt,
    kState = kStatusRecordStateAt,
    kError = kStatusRecordErrorAt,
};

// Index 0 is empty so that an error byte indexes the table directly; kLastErrorByte must stay
// equal to the table's last index.
const char* const kErrorMessages[] = {
    nullptr,
    "Already Backup",
    "Cannot Backup in Recovery",
    "No Backup for Recovery",
    "Already Recovery",
    "Cannot Security Erase in Backup",
    "No Backup information",
    "Undefined error",
};
const int kLastErrorByte = 7;

// Reads the status record; false (after "Backup info error" when the tag is missing) when it
// cannot be used.
bool read_status(int fd, unsigned char* record) {
    // Zeroed first, so stale bytes in the caller's buffer can't pass as the tag when the drive
    // fills less than the whole record.
    std::memset(record, 0, kRecordSize);
    if (GetBackupStatus(fd, record) != 0) return false;
    if (record[kRecordTagAt] != kRecordTag) {
        out_puts(OutputLevel::Failure, "Backup info error");
        return false;
    }
    return true;
}

// The local time now; false when it can't be had.
bool local_now(struct tm* local) {
    time_t now = sys_time();
    std::memset(local, 0, sizeof *local);
    return localtime_r(&now, local) != nullptr;
}

bool year_fits(const struct tm& local) {
    // Computed in long so that adding the 1900 offset can't overflow int.
    const long year = 1900L + local.tm_year;
    return year >= kTimeRecordFirstYear && year <= kTimeRecordLastYear;
}

}  // namespace

bool clock_fits_time_record(int* year) {
    struct tm local;
    if (!local_now(&local)) {
        *year = 0;
        return false;
    }
    *year = 1900 + local.tm_year;
    return year_fits(local);
}

int SSDBacKup(int fd, int action) {
    struct tm local;
    // The year byte would wrap: 1970 would be stored, and shown by the drive, as 2226.
    if (!local_now(&local) || !year_fits(local)) return kSnapshotClockWrong;

    unsigned char record[kRecordSize];
    std::memset(record, 0, sizeof record);
    record[kSecond] = static_cast<unsigned char>(local.tm_sec);
    record[kMinute] = static_cast<unsigned char>(local.tm_min);
    record[kHour] = static_cast<unsigned char>(local.tm_hour);
    record[kDay] = static_cast<unsigned char>(local.tm_mday);
    record[kMonth] = static_cast<unsigned char>(local.tm_mon + 1);
    // For 2024-03-05 14:07:09 local time, bytes 0..5 become 9, 7, 14, 5, 3, 24; tm_mon counts from
    // 0, hence the +1 on the month.
    record[kYear] = static_cast<unsigned char>(local.tm_year + 1900 - 2000);
    record[kRecordTagAt] = kRecordTag;
    unsigned char sum = 0;
    // Bytes 0..510, tag included, are summed mod 256 and the checksum byte is their negation, so
    // all 512 bytes sum to 0: a sum of 0x37 stores 0xC9.
    for (int i = 0; i < kRecordChecksumAt; ++i) sum = static_cast<unsigned char>(sum + record[i]);
    record[kRecordChecksumAt] = static_cast<unsigned char>(-sum);

    out_printf(OutputLevel::Result, "20%u / %2u / %2u %2u:%2u:%2u \n", record[kYear], record[kMonth], record[kDay],
               record[kHour], record[kMinute], record[kSecond]);
    return SetBackupTime(fd, action, record) == 0 ? kSnapshotOk : kSnapshotSendFailed;
}

int GetSSDBacKupTime(int fd) {
    unsigned char record[kRecordSize];
    std::memset(record, 0, sizeof record);
    if (GetBackupTime(fd, record) != 0) {
        out_puts(OutputLevel::Result, "Never backup");
        return kSnapshotUnreadable;
    }
    // A year byte of 0 means the drive holds no backup, whatever the other bytes say; a failed
    // read prints the same line but returns 15 instead.
    if (record[kYear] == 0) {
        out_puts(OutputLevel::Result, "Never backup");
        return kSnapshotOk;
    }
    out_printf(OutputLevel::Result, "%u / %2u / %2u %2u:%2u:%2u\n", 2000u + record[kYear], record[kMonth], record[kDay],
               record[kHour], record[kMinute], record[kSecond]);
    return kSnapshotOk;
}

int GetSSDBacKupStatus(int fd) {
    unsigned char record[kRecordSize];
    if (!read_status(fd, record)) return kSnapshotUnreadable;
    // State bytes 0..3 map to 102, 100, 101 and 103; any other value falls through to 0, the same
    // code as kSnapshotOk.
    switch (record[kState]) {
        case 0: return kSnapshotStateIdle;
        case 1: return kSnapshotStateBackup;
        case 2: return kSnapshotStateRecovery;
        case 3: return kSnapshotPreparing;
        default: return kSnapshotOk;
    }
}

int GetSSDBacKupEC(int fd) {
    unsigned char record[kRecordSize];
    if (!read_status(fd, record)) return kSnapshotUnreadable;
    int error = record[kError];
    const char* message = snapshot_error_message(error);
    if (!message) return kSnapshotOk;
    out_puts(OutputLevel::Failure, message);
    // Error byte 3 prints "No Backup for Recovery" and returns 23; an error byte of 0 or above 7
    // returns 0 with nothing printed.
    return kSnapshotErrorBase + error;
}

const char* snapshot_error_message(int error_byte) {
    if (error_byte < 1 || error_byte > kLastErrorByte) return nullptr;
    return kErrorMessages[error_byte];
}

BackupTime decode_time_record(const unsigned char* record) {
    BackupTime t;
    t.never = record[kYear] == 0;
    // The tag and checksum are not checked here, and a record marked never still reports the year
    // 2000.
    t.year = kTimeRecordFirstYear + record[kYear];
    t.month = record[kMonth];
    t.day = record[kDay];
    t.hour = record[kHour];
    t.minute = record[kMinute];
    t.second = record[kSecond];
    return t;
}
