// firmware check: the image's header check offline, and the layout it publishes.
#include <string>

#include "firmware/image.h"
#include "service/commands.h"
#include "service/exit_status.h"
#include "service/firmware_check.h"
#include "service/staging.h"

bool image_header_passes(const std::string& bytes, int mode, std::string* message) {
    const unsigned char* image = reinterpret_cast<const unsigned char*>(bytes.data());
    bool ok = false;
    std::string printed = captured([&] { ok = BINHeaderCheck(image, bytes.size(), mode); });
    // Trim the progress text and the line ends around it.
    size_t first = printed.find_first_not_of(" \n");
    *message = first == std::string::npos ? "" : printed.substr(first);
    while (!message->empty() && message->back() == '\n') message->pop_back();
    return ok;
}

int run_firmware_check(const Options& o, Output& out) {
    std::string bytes, error;
    if (!read_regular_file(o.image, &bytes, &error)) {
        out.error(error);
        return kExitRejected;
    }
    int mode = o.burner_mode ? 0 : 1;
    const unsigned char* image = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string message;
    bool ok = image_header_passes(bytes, mode, &message);

    nlohmann::json& j = out.doc();
    j["image"] = o.image;
    j["size"] = bytes.size();
    j["mode"] = o.burner_mode ? "burner" : "flash";
    j["valid"] = ok;
    j["check_output"] = message;
    out.text("%s: %zu bytes\n%s\n", o.image.c_str(), bytes.size(), message.c_str());
    if (!ok) {
        out.error(o.image + ": the image's header check failed");
        return kExitRejected;
    }
    ImageChecksums sums = image_header_checksums(image);
    nlohmann::json layout = {
        {"burner_code_size", m_PRAMCodeSize},        {"normal_code_size", m_FlashCodeSize},
        {"burner_icode_size", m_tempBurnerCodeSize}, {"burner_code_checksum", sums.burner_code},
        {"normal_code_checksum", sums.normal_code},
    };
    if (m_tempBurnerCodeSize) {
        layout["burner_icode_checksum"] = sums.burner_icode;
        layout["burner_icode_load_address"] = Burner_ICode_StartArrress;
    }
    if (mode == 1) {
        layout["common_section_sectors"] = m_Flash_CommonSize;
        layout["bank_sectors"] = m_Flash_BankNum;
        layout["ddr_sectors"] = m_Flash_DDRSize;
    }
    j["layout"] = layout;
    out.text("  Burner code:   %llu bytes\n  Normal code:   %llu bytes\n  Burner I-code: %llu bytes",
             static_cast<unsigned long long>(m_PRAMCodeSize), static_cast<unsigned long long>(m_FlashCodeSize),
             static_cast<unsigned long long>(m_tempBurnerCodeSize));
    if (m_tempBurnerCodeSize) out.text(", load address 0x%08x", Burner_ICode_StartArrress);
    out.text("\n");
    if (mode == 1)
        out.text("  Normal code sections: common %u, bank %u, DDR %u sectors\n", m_Flash_CommonSize, m_Flash_BankNum,
                 m_Flash_DDRSize);
    return kExitOk;
}
