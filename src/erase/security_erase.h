// Wiping a SATA drive: the ATA security erase when the drive allows it, an overwrite with FFh
// bytes when its security is frozen.
// Threads: one erase at a time, process-wide: it shares a flag with the waiting thread it starts and stops.
#pragma once

#include <cstdint>

#include <morrowkeep/device/identify_data.h>

// Chooses the way by the frozen bit of the drive's identity, runs it and prints the status line.
// Returns 0, 2 or 4 from the overwrite, 0 or 8 from the security erase.
int SecurityErase(int fd);

// SET PASSWORD, ERASE PREPARE, ERASE UNIT with the password of gErasePassword. Returns 0, or 8
// when a step failed (the later ones are then not sent). When PREPARE or ERASE UNIT failed after
// the password was set, DISABLE PASSWORD takes it off again and a line says whether it did.
// ERASE UNIT runs under erase_unit_timeout_ms of the drive's IDENTIFY data, which this call reads
// (SecurityErase passes the identity it read).
int DoSecurityErase(int fd);

// ERASE UNIT's time-out in milliseconds: twice the drive's estimate (IDENTIFY word 89, or 90 for
// an enhanced erase) plus ten minutes; without an estimate a bound from the capacity of
// `sectors`; never below 50 s.
unsigned erase_unit_timeout_ms(const AtaIdentifyData& identity, bool enhanced, uint64_t sectors);
