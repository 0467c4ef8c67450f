/*
 * Reads the controller's system-information block through two vendor commands and derives the
 * physical and logical sizes and the SLC flag from it. The globals change only after both commands
 * succeed, so a failure leaves their earlier values.
 */
#include <morrowkeep/firmware/system_info.h>

#include <cstdio>

#include <morrowkeep/device/byte_order.h>
#include <morrowkeep/device/library_output.h>
#include <morrowkeep/vendor/catalogue.h>

uint32_t m_PhysicalSize;
uint32_t m_LogicalSize;
int gSLC;

int ReadSystemInfo(int fd) {
    unsigned char block[1024] = {};
    if (!SETIMMX_Orvane(fd, block, 0, 512)) {
        out_printf(OutputLevel::Failure, "SETIMMX Failed R\n");
        return 0;
    }
    if (!READSYSINFO_Orvane(fd, block, 1, 512)) {
        out_printf(OutputLevel::Failure, "READSYSINFO Failed \n");
        return 0;
    }
    // Example: 5000 physical units of 256 sectors keep 4096 units after the mask; 4096 * 256 =
    // 1048576, and shifted right by 11 that gives 512.
    uint32_t physical_units = get_le32(block + 208);
    uint32_t unit_sectors = get_le32(block + 212);
    uint32_t logical_units = get_le32(block + 216);
    // Products wrap at 32 bits before the shift; whole 1024-unit groups of physical units count.
    m_PhysicalSize = ((physical_units & ~0x3FFu) * unit_sectors) >> 11;
    m_LogicalSize = (logical_units * unit_sectors) >> 11;
    gSLC = (block[229] & 0x08) ? 1 : 0;
    return 1;
}
