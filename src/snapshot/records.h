// The snapshot operations: start an action with a time record, and read the time and status
// records back. Each returns a result code; the front end passes most of them on as the exit
// status.
// Threads: on the caller's thread, one synchronous command at a time; reads bnvme_dev, process-wide.
#pragma once

// Result codes.
enum : int {
    kSnapshotOk = 0,
    kSnapshotSendFailed = 1,       // SSDBacKup: the drive did not accept the record
    kSnapshotClockWrong = 2,       // SSDBacKup: the time record can't hold the local year; nothing sent
    kSnapshotUnreadable = 15,      // the record could not be read, or the status record has no tag
    kSnapshotErrorBase = 20,       // GetSSDBacKupEC: 20 + error byte 1..7
    kSnapshotStateBackup = 100,    // GetSSDBacKupStatus: state byte 1
    kSnapshotStateRecovery = 101,  // state byte 2
    kSnapshotStateIdle = 102,      // state byte 0
    kSnapshotPreparing = 103,      // state byte 3: the drive prepares the next backup
};

// Record layout shared by the time and status records.
enum : int {
    kRecordSize = 512,
    kRecordTagAt = 510,
    kRecordChecksumAt = 511,
    kRecordTag = 0xC4,
};

// Time record bytes 0..5 (the year less 2000), and the status record's state and error bytes.
enum : int {
    kTimeRecordSecondAt = 0,
    kTimeRecordMinuteAt = 1,
    kTimeRecordHourAt = 2,
    kTimeRecordDayAt = 3,
    kTimeRecordMonthAt = 4,
    kTimeRecordYearAt = 5,
    kStatusRecordStateAt = 0,
    kStatusRecordErrorAt = 1,
};

// Years that the time record's year byte (the year less 2000) holds.
enum : int { kTimeRecordFirstYear = 2000, kTimeRecordLastYear = 2255 };

// The local year now, in `year`; true when the time record can hold it.
bool clock_fits_time_record(int* year);

// Sends a time record with the local time and `action` (1 backup, 2 recovery, 3 erase), after
// printing the time line. 0 when the drive accepted it, 1 otherwise; 2, with nothing printed or
// sent, when the local year is one the record can't hold.
int SSDBacKup(int fd, int action);
// Prints the time of the last backup, or "Never backup". 0, or 15 when the read failed.
int GetSSDBacKupTime(int fd);
// The state byte as 100..103 (0 for other values); 15 when unreadable or without the tag.
int GetSSDBacKupStatus(int fd);
// Prints the error byte's message; 21..27 for error bytes 1..7, else 0; 15 as above.
int GetSSDBacKupEC(int fd);
// The message of a status record's error byte ("Already Backup"...); nullptr for 0 and for bytes
// the firmware does not define.
const char* snapshot_error_message(int error_byte);

// A time record's local time. `never` when its year byte is 0: the drive has no backup.
struct BackupTime {
    bool never = true;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// Decodes the first six bytes of a 512-byte time record. Never fails.
BackupTime decode_time_record(const unsigned char* record);
