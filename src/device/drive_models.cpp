// SPDX-License-Identifier: Apache-2.0
#include "device/drive_models.h"

#include <cstring>

namespace {

struct RevisionPrefix {
    const char* prefix;
    ControllerCode code;
};
// Two prefixes for normal code: the drives were shipped with both.
constexpr RevisionPrefix kRevisions[] = {
    {"SFP", ControllerCode::Normal},
    {"S9R", ControllerCode::Boot},
    {"S9B", ControllerCode::Burner},
    {"S9F", ControllerCode::Normal},
};

// Model names start with the maker's name; the one-word name alone is not enough ("Tarvikx").
constexpr const char* kModelPrefixes[] = {"Tarvik "};

}  // namespace

ControllerCode controller_code(const char* revision) {
    for (const RevisionPrefix& r : kRevisions)
        if (std::strncmp(revision, r.prefix, 3) == 0) return r.code;
    return ControllerCode::None;
}

bool is_tarvik_drive(const std::string& model, const std::string& firmware) {
    // The drive pads its model with blanks at the end and may put some in front.
    size_t start = model.find_first_not_of(' ');
    std::string name = start == std::string::npos ? "" : model.substr(start);
    for (const char* prefix : kModelPrefixes)
        if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
    return controller_code(firmware.c_str()) != ControllerCode::None;
}
