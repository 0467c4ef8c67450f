// SPDX-License-Identifier: Apache-2.0
// A drive's capacity in bytes, from its identification data: ATA IDENTIFY DEVICE words 60-61 or
// 100-103 times the logical sector size; NVMe Identify Namespace NSZE times the formatted LBA
// size, for the namespace asked for; the controller's total (TNVMCAP) where it gives one.
// Threads: any thread; the drive's reads run on the caller's thread, one command at a time per drive.
#pragma once

#include <cstdint>

#include <morrowkeep/device/identify_data.h>

uint64_t ata_capacity_bytes(const AtaIdentifyData& id);

// From Identify Namespace data (4096 bytes); 0 for an inactive namespace or an unknown format.
uint64_t nvme_namespace_bytes(const unsigned char* identify_namespace);
// From Identify Controller data (4096 bytes): TNVMCAP, 0 when not given (or beyond 64 bits);
// and NN, the number of namespaces the controller may have.
uint64_t nvme_controller_total_bytes(const unsigned char* identify_controller);
uint32_t nvme_namespace_count(const unsigned char* identify_controller);

// Sends Identify Namespace for `nsid` through `fd` (a controller or namespace node). True with
// the namespace's capacity in `bytes` (0: inactive) when the controller answered.
bool nvme_namespace_capacity(int fd, uint32_t nsid, uint64_t* bytes);

// The namespace id of an NVMe namespace node (NVME_IOCTL_ID); 0 when the node is no namespace.
uint32_t nvme_node_nsid(int fd);
