// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/firmware/library_state.h>

#include <cstring>

#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/image.h>
#include <morrowkeep/firmware/microcode_download.h>
#include <morrowkeep/firmware/registers.h>
#include <morrowkeep/firmware/reinit.h>
#include <morrowkeep/firmware/settings.h>
#include <morrowkeep/firmware/system_info.h>

// Clears the per-flow state (boot setting, image section sizes, working buffers, physical and
// logical sizes, and gSLC), so one flow's section sizes never reach the next. Settings, the pin,
// the mode flags and gdrvName_new are kept.
void BeginFirmwareFlow() {
    gbootsetting = 0;
    m_PRAMCodeSize = m_FlashCodeSize = m_tempBurnerCodeSize = 0;
    Burner_ICode_StartArrress = m_Flash_CommonSize = m_Flash_BankNum = m_Flash_DDRSize = 0;
    std::memset(TmpBuf, 0, sizeof TmpBuf);
    std::memset(CommonBuf, 0, sizeof CommonBuf);
    std::memset(gInfopayload, 0, sizeof gInfopayload);
    std::memset(OrgIDTable, 0, sizeof OrgIDTable);
    m_PhysicalSize = m_LogicalSize = 0;
    gSLC = 0;
}

// Clears everything BeginFirmwareFlow does, plus what it keeps: boot request words, names,
// settings, work mode, the pinned serial, the mode flags and the last node found.
void ResetFirmwareLibrary() {
    BeginFirmwareFlow();
    gBootRequestWord1 = gBootRequestWord2 = 0;
    std::memset(gModelName, 0, sizeof gModelName);
    std::memset(gNewFW, 0, sizeof gNewFW);
    std::memset(NEW_serial, 0, sizeof NEW_serial);
    gForceMode = gFCWDD = gDSRAT = gDD2HE = gDSLP = gFUFP = gDDBCGR = gCRCPPA = gAVE = 0;
    std::memset(SettingPath, 0, sizeof SettingPath);
    gWorkMode = 0;
    std::memset(gPinnedSerial, 0, sizeof gPinnedSerial);
    m_ROMMode = m_BootMode = m_BurnMode = 0;
    std::memset(gdrvName_new, 0, sizeof gdrvName_new);
}
