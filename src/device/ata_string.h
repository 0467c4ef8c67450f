// ATA identity strings: byte-pair order and blank trimming.
// Threads: any thread; nothing here holds state.
#pragma once

// Swaps the two bytes of every 16-bit word over `length` bytes, in place; its own inverse. No result.
void AdjustATAStringToString(char* text, unsigned long length);
// Pointer to the first character that is not a blank (0x20).
char* trim_left(char* text);
// Cuts trailing blanks in place, never below one character; returns `text`.
char* trim_right(char* text);
// trim_left, then trim_right from there; returns trim_left's pointer. Callers use their own
// buffer, which keeps leading blanks.
char* trim(char* text);
