// The burner and flash flows as data: each flow lists the pieces of the image it moves to the
// drive, and one routine programs them and one reads them back, each piece after its own unlock.
#pragma once

#include <cstddef>
#include <vector>

// Which pair of vendor commands carries a piece.
enum class PieceStore {
    Pram,    // ISPProgramPRAM_ATA / ISPVerifyPRAM_ATA: h is the program RAM window
    Flash,   // ISPProgramFlash_ATA / ISPVerifyFlash_ATA: h the section, m the chunk index
    Flash2,  // ISPProgramFlash2_ATA / ISPVerifyFlash2_ATA: m the argument
};

// The failure lines of one kind of piece; a "%d" in them takes the piece's number.
struct PieceTexts {
    const char* program_failed;
    const char* verify_failed;
    const char* compare_failed;
};

struct Piece {
    PieceStore store;
    unsigned char* data;  // in the image: what the drive should hold
    unsigned int sectors;
    unsigned int h, m;
    int number;
    PieceTexts texts;
    size_t compare_bytes;  // of the read-back; 0: the whole piece
};

// Appends `sectors` sectors at `data` as pieces of 128 sectors and a remainder, numbered from 0
// (the remainder takes the next number); `place` sets the command values of each from its number
// (nullptr: none). Chunks get the `chunk` texts, the remainder `rest`; an empty remainder is left
// out.
void add_pieces(std::vector<Piece>* pieces, PieceStore store, unsigned char* data, unsigned int sectors,
                const PieceTexts& chunk, const PieceTexts& rest, void (*place)(Piece*));

// Unlock with `unlock` (the image header), then program the piece. An unlock failure ends it
// silently, or with `unlock_failed` when that is given; a program failure with the piece's line.
bool program_piece(int fd, unsigned char* unlock, const Piece& piece, const char* unlock_failed = nullptr);
// Programs the pieces in order; the first piece's unlock failure prints `first_unlock_failed`.
bool program_pieces(int fd, unsigned char* unlock, const std::vector<Piece>& pieces,
                    const char* first_unlock_failed = nullptr);
// Reads each piece back after its own unlock into a zeroed buffer and compares it with the image.
bool verify_pieces(int fd, unsigned char* unlock, const std::vector<Piece>& pieces);
