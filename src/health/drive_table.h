// SPDX-License-Identifier: Apache-2.0
// The drive table: names for SMART attribute ids, standard ones for every drive and model-specific
// ones beside them. One entry a line:
//
//   attribute ID NAME [MODEL]
//
// ID 1..255, NAME of letters, digits, '_' and '-' (at most 40), MODEL the rest of the line: a model
// as the drive reports it, or a prefix of one ending in '*'; without it the name is for every
// drive. '#' starts a comment line; blank lines are skipped. Tables are read in order, the tree's
// own first: a later entry for the same model and id wins. For a drive, an entry for its exact
// model beats a prefix, a longer prefix a shorter one, and any of them the names for every drive.
// Threads: any thread; a loaded table is a value, safe to read from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class DriveTable {
public:
    // Adds the entries of `text`. A line that is not an entry is left out and reported as
    // "SOURCE:LINE: WHY" in `errors`; the other lines still count. True when every line was good.
    bool add(const std::string& text, const std::string& source, std::vector<std::string>* errors);
    // The attribute's name for a drive of this model; "Unknown_Attribute" without one.
    std::string name(const std::string& model, unsigned id) const;
    size_t size() const { return entries_.size(); }

private:
    // (model pattern, id) -> name; the pattern "" is every drive, "X*" a prefix.
    std::map<std::pair<std::string, unsigned>, std::string> entries_;
};

// The table built into the program (the tree's data/drive_table.txt).
const char* builtin_drive_table();
