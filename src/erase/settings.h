// Settings of the erase library, inputs that the calling program fills before its calls. Nothing
// secret is built in, and no setting is ever printed.
// Threads: process-wide inputs: fill them before the calls that read them, not while one runs.
#pragma once

// The ATA user password that the security erase sets and then erases with: a text of at most
// 32 bytes, zero-terminated when shorter.
extern char gErasePassword[33];
