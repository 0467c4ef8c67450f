// The encoded settings file: byte i of Setting.BIN holds the plain byte plus i modulo 256.
// Threads: reads and writes files the firmware flows share: one flow at a time, on one thread.
#pragma once

// Decodes Setting.BIN of the working directory into Setting.tmp beside it. 1 when Setting.tmp
// was written; 0 when Setting.BIN can't be opened or is not a regular file (with the line
// "Can't find Setting file") or can't be read, or when Setting.tmp can't be written (with the
// line "Can't write Setting.tmp: REASON"). Setting.tmp is replaced whole through a new file
// beside it: a failure leaves the previous one as it was, and a link there is replaced, not
// followed. In a folder the caller may not write, an existing regular Setting.tmp that the
// caller may write is rewritten in place instead, as the INI writer does.
int DecodedIni();
