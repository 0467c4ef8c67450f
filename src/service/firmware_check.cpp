// firmware check: the image's header check offline, and the layout it publishes.
#include <string>

#include <morrowkeep/firmware/image.h>
#include "service/commands.h"
#include "service/exit_status.h"
#include "service/firmware_check.h"
#include "service/staging.h"

// Passes the string's bytes to the library as unsigned and keeps the library's whole result in
// `check`, so callers can report which check failed and why, not only the verdict.
bool image_header_passes(const std::string& bytes, int mode, ImageHeaderCheck* check) {
    *check = check_image_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mode);
    return check->passed();
}

std::string image_check_text(const ImageHeaderCheck& check) {
    return check.passed() ? "BINHeaderCheck....OK" : "BINHeaderCheck....\n" + check.reason;
}

namespace {

// What firmware check found: the header check's verdict, and the layout the header gives when it
// passed.
struct ImageCheckResult {
    std::string image;
    // False when the file could not be read: the renderers then print no size, mode or verdict,
    // only `error`.
    bool file_read = false;
    size_t size = 0;
    bool burner_mode = false;
    bool valid = false;
    ImageHeaderCheck check;
    // These sizes, checksums, load address and sector counts are filled only when `valid` is true;
    // otherwise they stay zero.
    uint64_t burner_code_size = 0, normal_code_size = 0, burner_icode_size = 0;
    ImageChecksums sums{};
    uint32_t burner_icode_load_address = 0;
    uint32_t common_sectors = 0, bank_sectors = 0, ddr_sectors = 0;
    std::string error;
    int status = service_exit::kExitOk;
};

// Reads the file, runs the header check and copies the layout from the library, stopping at the
// first failure with kExitRejected and `error` set.
ImageCheckResult check_image(const Options& o) {
    ImageCheckResult r;
    r.image = o.image;
    r.burner_mode = o.burner_mode;
    std::string bytes;
    if (!read_regular_file(o.image, &bytes, &r.error)) {
        r.status = service_exit::kExitRejected;
        return r;
    }
    r.file_read = true;
    r.size = bytes.size();
    // Burner mode checks only the burner part (mode 0); flash mode (mode 1) checks the normal
    // code's header as well.
    r.valid = image_header_passes(bytes, o.burner_mode ? 0 : 1, &r.check);
    if (!r.valid) {
        r.error = o.image + ": the image's header check failed";
        r.status = service_exit::kExitRejected;
        return r;
    }
    r.sums = image_header_checksums(reinterpret_cast<const unsigned char*>(bytes.data()));
    // Read only after the check passed.
    r.burner_code_size = m_PRAMCodeSize;
    r.normal_code_size = m_FlashCodeSize;
    r.burner_icode_size = m_tempBurnerCodeSize;
    r.burner_icode_load_address = Burner_ICode_StartArrress;
    r.common_sectors = m_Flash_CommonSize;
    r.bank_sectors = m_Flash_BankNum;
    r.ddr_sectors = m_Flash_DDRSize;
    return r;
}

void render_image_check_text(const ImageCheckResult& r, Output& out) {
    // The size and verdict come first, so a failed check still shows its reason before the error
    // line.
    if (r.file_read) out.text("%s: %zu bytes\n%s\n", r.image.c_str(), r.size, image_check_text(r.check).c_str());
    if (!r.error.empty()) {
        out.error(r.error);
        return;
    }
    out.text("  Burner code:   %llu bytes\n  Normal code:   %llu bytes\n  Burner I-code: %llu bytes",
             static_cast<unsigned long long>(r.burner_code_size), static_cast<unsigned long long>(r.normal_code_size),
             static_cast<unsigned long long>(r.burner_icode_size));
    // A zero I-code size means the image has no I-code, so no load address is printed.
    if (r.burner_icode_size) out.text(", load address 0x%08x", r.burner_icode_load_address);
    out.text("\n");
    // The normal code's sections apply only to flash mode.
    if (!r.burner_mode)
        out.text("  Normal code sections: common %u, bank %u, DDR %u sectors\n", r.common_sectors, r.bank_sectors,
                 r.ddr_sectors);
}

void render_image_check_json(const ImageCheckResult& r, Output& out) {
    nlohmann::json& j = out.doc();
    if (r.file_read) {
        j["image"] = r.image;
        j["size"] = r.size;
        j["mode"] = r.burner_mode ? "burner" : "flash";
        j["valid"] = r.valid;
        // The failing check is named only when the check ran and failed.
        if (!r.valid) {
            j["failed_check"] = image_header_failure_name(r.check.failed);
            j["reason"] = r.check.reason;
        }
    }
    if (!r.error.empty()) {
        out.error(r.error);
        return;
    }
    // Reached only when the file was read and passed the check, because every failure sets
    // `error`.
    nlohmann::json layout = {
        {"burner_code_size", r.burner_code_size},     {"normal_code_size", r.normal_code_size},
        {"burner_icode_size", r.burner_icode_size},   {"burner_code_checksum", r.sums.burner_code},
        {"normal_code_checksum", r.sums.normal_code},
    };
    if (r.burner_icode_size) {
        layout["burner_icode_checksum"] = r.sums.burner_icode;
        layout["burner_icode_load_address"] = r.burner_icode_load_address;
    }
    if (!r.burner_mode) {
        layout["common_section_sectors"] = r.common_sectors;
        layout["bank_sectors"] = r.bank_sectors;
        layout["ddr_sectors"] = r.ddr_sectors;
    }
    j["layout"] = layout;
}

}  // namespace

int run_firmware_check(const Options& o, Output& out) {
    ImageCheckResult r = check_image(o);
    // Both renderers take the same result, and the status does not depend on the output format.
    out.json() ? render_image_check_json(r, out) : render_image_check_text(r, out);
    return r.status;
}
