// Wiping a SATA drive: the ATA security erase when the drive allows it, an overwrite with FFh
// bytes when its security is frozen.
#pragma once

// Chooses the way by the frozen bit of the drive's identity, runs it and prints the status line.
// Returns 0, 2 or 4 from the overwrite, 0 or 8 from the security erase.
int SecurityErase(int fd);

// SET PASSWORD, ERASE PREPARE, ERASE UNIT with the password of gErasePassword. Returns 0, or 8
// when a step failed (the later ones are then not sent).
int DoSecurityErase(int fd);
