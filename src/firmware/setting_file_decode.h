// The encoded settings file: byte i of Setting.BIN holds the plain byte plus i modulo 256.
#pragma once

// Decodes Setting.BIN of the working directory into Setting.tmp beside it. 1 when Setting.tmp
// was written; 0 when Setting.BIN can't be opened (with the line "Can't find Setting file") or
// read, or Setting.tmp can't be written.
int DecodedIni();
