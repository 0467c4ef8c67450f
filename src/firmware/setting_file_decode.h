// The encoded settings file: byte i of Setting.BIN holds the plain byte plus i modulo 256.
#pragma once

// Decodes Setting.BIN of the working directory into Setting.tmp beside it. 1 when Setting.tmp
// was written; 0 when Setting.BIN can't be opened or is not a regular file (with the line
// "Can't find Setting file") or can't be read, or Setting.tmp can't be written. Setting.tmp is
// replaced whole: a failure leaves the previous one as it was, and a link there is not followed.
int DecodedIni();
