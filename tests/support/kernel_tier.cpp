/*
 * Reads files of the kernel tier, whose directory is fixed at build time by MK_KERNEL_TIER_DIR. It
 * looks up settings in devices.sh, rows in cases.sh and probe lines in expected files, and it puts
 * output through a row's sed script. Each lookup rereads its file, and a file that cannot be read
 * throws.
 */
#include "support/kernel_tier.h"

#include <sstream>
#include <stdexcept>

#include "support/files.h"
#include "support/process.h"

namespace {

const std::string kTier = MK_KERNEL_TIER_DIR;

// A last line without a line end is still returned, and no empty element follows a final newline.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::string kernel_tier_file(const std::string& relative) { return read_file(kTier + "/" + relative); }

std::string kernel_tier_optional_file(const std::string& relative) {
    return path_exists(kTier + "/" + relative) ? kernel_tier_file(relative) : "";
}

std::string kernel_tier_device_setting(const std::string& name) {
    for (const std::string& line : lines_of(kernel_tier_file("devices.sh"))) {
        // Only a line that starts with exactly NAME and "=" matches, so "DISK" does not match
        // "DISK2=x" or an indented or exported line.
        if (line.compare(0, name.size() + 1, name + "=") != 0) continue;
        std::string value = line.substr(name.size() + 1);
        // For a quoted value the text runs up to the next quote, so DISK="/dev/sd b" gives
        // "/dev/sd b"; with no closing quote, the rest of the line is returned.
        if (!value.empty() && value.front() == '"') return value.substr(1, value.find('"', 1) - 1);
        // An unquoted value stops at the first blank, so "DISK=/dev/sdb # main" gives "/dev/sdb".
        return value.substr(0, value.find_first_of(" \t"));
    }
    throw std::runtime_error("no " + name + " in devices.sh");
}

std::vector<std::string> kernel_tier_row(const std::string& name) {
    for (const std::string& line : lines_of(kernel_tier_file("cases.sh"))) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        // The first line whose first two words are "guest" and NAME wins, and all of its words are
        // returned, including those two.
        if (words.size() >= 2 && words[0] == "guest" && words[1] == name) return words;
    }
    return {};
}

std::string kernel_tier_filtered(const std::string& row, const std::string& output) {
    std::string script = kTier + "/expected/" + row + ".sed";
    if (!path_exists(script)) return output;
    // Run through env so that sed is found on PATH; the output is fed to it on standard input.
    ProcessResult r = run_process({"/usr/bin/env", "sed", "-f", script}, {}, output);
    if (r.status != 0) throw std::runtime_error("sed -f " + script + ": " + r.err);
    return r.out;
}

std::string kernel_tier_probe_line(const std::string& file, const std::string& probe) {
    for (const std::string& line : lines_of(kernel_tier_file("expected/" + file)))
        if (line.compare(0, probe.size() + 2, probe + ": ") == 0) return line + "\n";
    return "";
}
