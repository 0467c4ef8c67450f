// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/health/drive_table.h>

#include <cctype>

namespace {

// Only space and tab separate words; a trailing '\r' is removed by trimmed, so CRLF tables parse.
bool blank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word from `at`, moving `at` past it.
std::string word(const std::string& line, size_t* at) {
    while (*at < line.size() && blank(line[*at])) ++*at;
    size_t start = *at;
    while (*at < line.size() && !blank(line[*at])) ++*at;
    // Empty when only blanks remain; `at` then equals the line's size.
    return line.substr(start, *at - start);
}

bool valid_name(const std::string& n) {
    if (n.empty() || n.size() > 40) return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

bool parse_id(const std::string& w, unsigned* id) {
    // At most three digits keeps `v` far from overflow; leading zeros pass, so "007" is 7, while
    // "0" and "256" fail the range check.
    if (w.empty() || w.size() > 3) return false;
    unsigned v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v < 1 || v > 255) return false;
    *id = v;
    return true;
}

// A model as drives report it: printable ASCII, at most 40 characters, a '*' only at the end.
bool valid_model(const std::string& m) {
    // 41 leaves room for 40 characters plus a trailing '*'; the final check rejects 41 characters
    // without one. `m` must be non-empty, as `back()` is read.
    if (m.size() > 41) return false;
    for (size_t i = 0; i < m.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(m[i]);
        if (c < 0x20 || c > 0x7E) return false;
        if (c == '*' && i + 1 != m.size()) return false;
    }
    return m.back() == '*' || m.size() <= 40;
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && (blank(s[e - 1]) || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool DriveTable::add(const std::string& text, const std::string& source, std::vector<std::string>* errors) {
    bool all_good = true;
    size_t line_start = 0;
    // Lines are numbered from 1 for the error messages; `line_start` stepping past the last
    // newline ends the loop, and a last line without a newline runs to the end of the text.
    for (unsigned number = 1; line_start < text.size(); ++number) {
        size_t end = text.find('\n', line_start);
        if (end == std::string::npos) end = text.size();
        std::string line = trimmed(text.substr(line_start, end - line_start));
        line_start = end + 1;
        auto bad = [&](const std::string& why) {
            all_good = false;
            if (errors) errors->push_back(source + ":" + std::to_string(number) + ": " + why);
        };
        // A comment must start the line after leading blanks are trimmed; a '#' later in the line
        // becomes part of the model.
        if (line.empty() || line[0] == '#') continue;
        if (line.find('\0') != std::string::npos) {
            bad("a NUL byte in the line");
            continue;
        }
        size_t at = 0;
        std::string keyword = word(line, &at);
        if (keyword != "attribute") {
            bad("not an entry (attribute ID NAME [MODEL])");
            continue;
        }
        unsigned id = 0;
        if (!parse_id(word(line, &at), &id)) {
            bad("the attribute id is not a number from 1 to 255");
            continue;
        }
        std::string name = word(line, &at);
        if (!valid_name(name)) {
            bad("the name is not 1 to 40 letters, digits, '_' or '-'");
            continue;
        }
        // The model is the rest of the line, with its inner spaces kept.
        std::string model = trimmed(line.substr(at));
        if (!model.empty() && !valid_model(model)) {
            bad("the model is not printable text of at most 40 characters, '*' only at its end");
            continue;
        }
        if (model == "*") model.clear();  // every drive, as no model at all
        // A later line for the same (model, id) replaces the earlier name, so tables added later
        // override earlier ones.
        entries_[{model, id}] = name;
    }
    return all_good;
}

// Scans every entry for `id` and keeps the highest rank. Example for model "ST2000DM": "" ranks 1,
// "ST*" 4, "ST2000*" 7 and "ST2000DM" SIZE_MAX, so the exact entry wins.
std::string DriveTable::name(const std::string& model, unsigned id) const {
    const std::string* best = nullptr;
    size_t best_rank = 0;  // 0 none, 1 every drive, 2 + prefix length, SIZE_MAX exact
    for (const auto& [key, name] : entries_) {
        if (key.second != id) continue;
        const std::string& pattern = key.first;
        size_t rank = 0;
        if (pattern.empty())
            rank = 1;
        else if (pattern.back() == '*') {
            std::string prefix = pattern.substr(0, pattern.size() - 1);
            // A model shorter than the prefix compares fewer characters and never matches.
            if (model.compare(0, prefix.size(), prefix) == 0) rank = 2 + prefix.size();
        } else if (pattern == model)
            rank = static_cast<size_t>(-1);
        if (rank > best_rank) {
            best_rank = rank;
            best = &name;
        }
    }
    return best ? *best : "Unknown_Attribute";
}
