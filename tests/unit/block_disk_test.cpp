// SPDX-License-Identifier: Apache-2.0
// What a path names, through the simulated /dev and sysfs: symlinks and by-id names, partitions,
// NVMe controllers and namespaces, and what uses a whole disk. The kind never comes from the
// path's spelling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/nvme_ioctl.h>

#include <cstring>

#include "device/block_disk.h"
#include <morrowkeep/device/capacity.h>
#include "device/disk_use.h"
#include "sim/model/machine.h"
#include "sim/model/storage.h"
#include <morrowkeep/sys/sys.h>

namespace {

// Adds /dev/sdb with 8192 sectors and partitions written as start+length: sdb1 is 2048+2048 and
// sdb2 is 4096+4096. nvme0 gets two namespaces of 2048 and 65536 sectors. Relative link targets
// resolve from the link's own directory. One link dangles, loop-a and loop-b point at each other,
// and two devices have names that suggest the wrong kind.
class BlockDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Machine& m = sim::machine();
        m.reset();
        sim::Drive& sdb = m.add("/dev/sdb", sim::Kind::Sata);
        sdb.set("sectors", "8192");
        sdb.set("partitions", "2048+2048,4096+4096");
        m.find("/dev/nvme0")->set("namespaces", "2048,65536");
        // Names whose spelling says the wrong kind.
        m.add("/dev/fastdisk", sim::Kind::Nvme);
        m.add("/dev/nvme-lookalike", sim::Kind::Sata);
        m.links["/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026A00001234"] = "../../sdb";
        m.links["/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026A00001234-part2"] = "../../sdb2";
        m.links["/dev/disk/by-id/nvme-Tarvik_NVMe_SSD_TN1T_TRVN2026B00005678_2"] = "../../nvme0n2";
        m.links["/dev/disk/by-path/pci-0000:01:00.0-ns-1"] = "/dev/nvme0n1";
        m.links["/dev/disk/by-label/chain"] = "../by-id/ata-Tarvik_SSD_TS512_TRV2026A00001234";
        m.links["/dev/disk/by-id/gone"] = "../../sdx";
        m.links["/dev/loop-a"] = "loop-b";
        m.links["/dev/loop-b"] = "loop-a";
        m.links["/dev/boot-disk"] = "sda";
    }
};

// Resolution follows symlinks to the end. For example, by-label/chain leads to ../by-id/ata-...,
// which leads to ../../sdb, giving /dev/sdb. "/dev//./sdb2" is normalized. The kind comes from the
// simulated device itself: fastdisk is an NVMe controller and nvme-lookalike is a plain disk. nsid
// and controller are filled in only for namespace nodes.
TEST_F(BlockDiskTest, ResolvesSymlinksPartitionsAndKindsThroughSysfs) {
    struct Case {
        const char* path;
        const char* node;
        DiskKind kind;
        int partition;
        const char* whole;
        uint32_t nsid;
        const char* controller;
    };
    const Case cases[] = {
        {"/dev/sda", "/dev/sda", DiskKind::Disk, 0, "/dev/sda", 0, ""},
        {"/dev/boot-disk", "/dev/sda", DiskKind::Disk, 0, "/dev/sda", 0, ""},
        {"/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026A00001234", "/dev/sdb", DiskKind::Disk, 0, "/dev/sdb", 0, ""},
        {"/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026A00001234-part2", "/dev/sdb2", DiskKind::Disk, 2, "/dev/sdb", 0,
         ""},
        {"/dev/disk/by-label/chain", "/dev/sdb", DiskKind::Disk, 0, "/dev/sdb", 0, ""},
        {"/dev/sdb1", "/dev/sdb1", DiskKind::Disk, 1, "/dev/sdb", 0, ""},
        {"/dev//./sdb2", "/dev/sdb2", DiskKind::Disk, 2, "/dev/sdb", 0, ""},
        {"/dev/disk/by-id/nvme-Tarvik_NVMe_SSD_TN1T_TRVN2026B00005678_2", "/dev/nvme0n2", DiskKind::NvmeNamespace, 0,
         "/dev/nvme0n2", 2, "/dev/nvme0"},
        {"/dev/disk/by-path/pci-0000:01:00.0-ns-1", "/dev/nvme0n1", DiskKind::NvmeNamespace, 0, "/dev/nvme0n1", 1,
         "/dev/nvme0"},
        {"/dev/nvme0", "/dev/nvme0", DiskKind::NvmeController, 0, "/dev/nvme0", 0, ""},
        {"/dev/fastdisk", "/dev/fastdisk", DiskKind::NvmeController, 0, "/dev/fastdisk", 0, ""},
        {"/dev/nvme-lookalike", "/dev/nvme-lookalike", DiskKind::Disk, 0, "/dev/nvme-lookalike", 0, ""},
    };
    for (const Case& c : cases) {
        BlockDisk d;
        std::string error;
        ASSERT_TRUE(resolve_block_disk(c.path, &d, &error)) << c.path << ": " << error;
        EXPECT_EQ(d.node, c.node) << c.path;
        EXPECT_EQ(d.kind, c.kind) << c.path;
        EXPECT_EQ(d.partition, c.partition) << c.path;
        EXPECT_EQ(d.whole, c.whole) << c.path;
        EXPECT_EQ(d.nsid, c.nsid) << c.path;
        EXPECT_EQ(d.controller, c.controller) << c.path;
    }
}

// A controller lists its namespaces in nsid order, built from the "2048,65536" setting.
TEST_F(BlockDiskTest, AControllerListsItsNamespaces) {
    BlockDisk d;
    std::string error;
    ASSERT_TRUE(resolve_block_disk("/dev/nvme0", &d, &error)) << error;
    ASSERT_EQ(d.namespaces.size(), 2u);
    EXPECT_EQ(d.namespaces[0].node, "/dev/nvme0n1");
    EXPECT_EQ(d.namespaces[0].nsid, 1u);
    EXPECT_EQ(d.namespaces[1].node, "/dev/nvme0n2");
    EXPECT_EQ(d.namespaces[1].nsid, 2u);
}

// Each failure names the path in its message. The paths are a symlink cycle, a dangling link, sdb3
// and nvme0n3 (one past the two that exist), a relative "sda" and an empty path. A directory is
// reported as not being a device node.
TEST_F(BlockDiskTest, PathsThatLeadToNoDriveAreErrors) {
    struct Case {
        const char* path;
        const char* says;
    };
    const Case cases[] = {
        {"/dev/sdq", "cannot open /dev/sdq"},
        {"/dev/disk/by-id/gone", "cannot open /dev/disk/by-id/gone"},
        {"/dev/loop-a", "cannot open /dev/loop-a"},
        {"/dev/sdb3", "cannot open /dev/sdb3"},  // sdb has two partitions
        {"/dev/nvme0n3", "cannot open /dev/nvme0n3"},
        {"/dev/disk/by-id", "is not a device node"},
        {"sda", "cannot open sda"},
        {"", "cannot open"},
    };
    for (const Case& c : cases) {
        BlockDisk d;
        std::string error;
        EXPECT_FALSE(resolve_block_disk(c.path, &d, &error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
}

// Naming a partition still gives the whole disk first, followed by every partition in order.
TEST_F(BlockDiskTest, MembersAreTheWholeDiskThenItsPartitions) {
    BlockDisk d;
    std::string error;
    ASSERT_TRUE(resolve_block_disk("/dev/sdb2", &d, &error)) << error;
    std::vector<DiskMember> members = disk_members(d);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].node, "/dev/sdb");
    EXPECT_EQ(members[1].node, "/dev/sdb1");
    EXPECT_EQ(members[2].node, "/dev/sdb2");
}

// In use anywhere on the disk is in use for the disk, whichever node names it; a bystander's
// partitions say nothing about it.
TEST_F(BlockDiskTest, UseOfAnyPartitionIsUseOfTheWholeDisk) {
    struct Case {
        const char* partitions;
        const char* in_use;
        const char* bystander_partitions;
        std::vector<std::string> uses;
    };
    // A ":tag" after a partition marks how it is used. in-use "1" is reported against the whole
    // disk node, even with no partitions. The bystander rows give sda's partitions uses and expect
    // sdb to report none.
    const Case cases[] = {
        {"2048+2048,4096+4096", "0", "0+100:swap", {}},
        {"2048+2048,4096+4096:swap", "0", "", {"/dev/sdb2 is swap"}},
        {"2048+2048:mounted,4096+4096", "0", "", {"/dev/sdb1 is mounted on /mnt/sdb1"}},
        {"2048+2048,4096+4096:held", "0", "", {"/dev/sdb2 is held by dm-0"}},
        {"2048+2048:mounted,4096+4096:swap", "0", "", {"/dev/sdb1 is mounted on /mnt/sdb1", "/dev/sdb2 is swap"}},
        {"2048+2048,4096+4096", "1", "", {"/dev/sdb is opened exclusively by another program or driver"}},
        {"", "1", "", {"/dev/sdb is opened exclusively by another program or driver"}},
        {"", "0", "0+100:mounted", {}},
    };
    for (const Case& c : cases) {
        sim::Machine& m = sim::machine();
        m.find("/dev/sdb")->set("partitions", c.partitions);
        m.find("/dev/sdb")->set("in-use", c.in_use);
        m.find("/dev/sda")->set("partitions", c.bystander_partitions);
        // Both names lead to the same disk, so they must report identical uses.
        for (const char* named : {"/dev/sdb", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026A00001234"}) {
            BlockDisk d;
            std::string error;
            ASSERT_TRUE(resolve_block_disk(named, &d, &error)) << error;
            std::vector<std::string> got;
            for (const DiskUse& u : disk_uses(d)) got.push_back(u.node + " is " + u.how);
            EXPECT_EQ(got, c.uses) << c.partitions << " in-use=" << c.in_use << " named " << named;
        }
    }
    // Probing for uses must close every descriptor it opens and must send no request to the drive.
    EXPECT_EQ(sim::machine().open_count(), 0u) << "every probe closed what it opened";
    EXPECT_TRUE(sim::machine().find("/dev/sdb")->log.empty()) << "finding out sends nothing to the drive";
}

// Each use becomes "node is how", and they are joined with "; " in the order given. An empty list
// gives an empty string.
TEST_F(BlockDiskTest, DescribesUsesInOneLine) {
    EXPECT_EQ(describe_uses({{"/dev/sdb2", "swap"}, {"/dev/sdb1", "mounted on /boot"}}),
              "/dev/sdb2 is swap; /dev/sdb1 is mounted on /boot");
    EXPECT_EQ(describe_uses({}), "");
}

// The simulated kernel's side: a partition node reaches its stretch of the drive only.
TEST_F(BlockDiskTest, APartitionNodeWritesWithinItsStretch) {
    // Through the sdb2 node, the size is 4096 sectors and the end is 4096*512 bytes. A write at
    // offset 0 is accepted, and one at the end fails. The drive's log shows that offset 0 became
    // drive offset 4096*512, which is sdb2's start, and the byte just before it stays 0x00.
    int fd = sys_open("/dev/sdb2", O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned long sectors = 0;
    ASSERT_EQ(sys_ioctl(fd, BLKGETSIZE, &sectors), 0);
    EXPECT_EQ(sectors, 4096u);
    EXPECT_EQ(sys_lseek(fd, 0, SEEK_END), 4096 * 512);
    char ff[512];
    std::memset(ff, 0xFF, sizeof ff);
    EXPECT_EQ(sys_pwrite(fd, ff, sizeof ff, 0), 512);
    EXPECT_EQ(sys_pwrite(fd, ff, sizeof ff, 4096 * 512), -1) << "past the partition's end";
    sys_close(fd);
    sim::Drive& sdb = *sim::machine().find("/dev/sdb");
    EXPECT_EQ(sdb.log.front(), "write offset=" + std::to_string(4096 * 512) + " len=512");
    std::vector<uint8_t>& area = sim::storage_area(sdb);
    EXPECT_EQ(area[4096 * 512 - 1], 0x00);
    EXPECT_EQ(area[4096 * 512], 0xFF);
}

// Capacity is the namespace's sector count times 512: 2048 gives 1048576 and 65536 gives 33554432.
// The controller node reports nsid 0. Asking it for namespace 3, which does not exist, returns
// false.
TEST_F(BlockDiskTest, ANamespaceNodeSaysWhichNamespaceItIs) {
    struct Case {
        const char* node;
        uint32_t nsid;
        uint64_t capacity;
    };
    const Case cases[] = {{"/dev/nvme0n1", 1, 2048ull * 512}, {"/dev/nvme0n2", 2, 65536ull * 512}};
    for (const Case& c : cases) {
        int fd = sys_open(c.node, O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0) << c.node;
        EXPECT_EQ(nvme_node_nsid(fd), c.nsid) << c.node;
        uint64_t bytes = 0;
        EXPECT_TRUE(nvme_namespace_capacity(fd, c.nsid, &bytes));
        EXPECT_EQ(bytes, c.capacity) << c.node;
        sys_close(fd);
    }
    int controller = sys_open("/dev/nvme0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(controller, 0);
    EXPECT_EQ(nvme_node_nsid(controller), 0u) << "the controller's node is no namespace";
    uint64_t bytes = 7;
    EXPECT_FALSE(nvme_namespace_capacity(controller, 3, &bytes)) << "no namespace 3";
    sys_close(controller);
}

// Writes an IDENTIFY word in little-endian order: word w goes to bytes 2w and 2w+1, low byte
// first.
void put_word(AtaIdentifyData* id, int word, uint16_t value) {
    id->bytes[2 * word] = static_cast<unsigned char>(value);
    id->bytes[2 * word + 1] = static_cast<unsigned char>(value >> 8);
}

// Words 60–61 hold the 28-bit count and words 100–103 the 48-bit count. The 48-bit count is used
// whenever word 83 bit 10 is set, even when it is smaller. Words 117–118 give the sector size in
// words, and they count only when word 106 is 0x5000 rather than 0x1000. For example, 2048 words
// is 4096 bytes, so 1000 sectors give 4096000. A size of 100 words, below 512 bytes, falls back to
// 512.
TEST(Capacity, AtaFromTheAddressableSectorsAndTheLogicalSectorSize) {
    struct Case {
        const char* what;
        uint32_t lba28;
        uint64_t lba48;  // used when word 83 bit 10 says so
        bool has48;
        uint16_t w106;
        uint32_t sector_words;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"LBA28 only", 0x0FFFFFFF, 0, false, 0, 0, 0x0FFFFFFFull * 512},
        {"LBA48 beyond 28 bits", 0x0FFFFFFF, 0x1D1C0BEB0ull, true, 0, 0, 0x1D1C0BEB0ull * 512},
        {"a 48-bit count without word 83 bit 10: the 28-bit count", 0x0FFFFFFF, 0x1D1C0BEB0ull, false, 0, 0,
         0x0FFFFFFFull * 512},
        {"word 83 bit 10: the 48-bit count even when smaller", 5000, 1000, true, 0, 0, 1000ull * 512},
        {"a small drive without bit 10 but with words 100-103", 5000, 1000, false, 0, 0, 5000ull * 512},
        {"4096-byte logical sectors", 0, 1000, true, 0x5000, 2048, 1000ull * 4096},
        {"word 106 not valid: 512", 0, 1000, true, 0x1000, 2048, 1000ull * 512},
        {"sector size below 512 ignored", 0, 1000, true, 0x5000, 100, 1000ull * 512},
    };
    for (const Case& c : cases) {
        AtaIdentifyData id{};
        put_word(&id, 60, static_cast<uint16_t>(c.lba28));
        put_word(&id, 61, static_cast<uint16_t>(c.lba28 >> 16));
        // 0x4400 and 0x4000 differ only in bit 10, the bit that chooses between the 48-bit and
        // 28-bit counts.
        put_word(&id, 83, c.has48 ? 0x4400 : 0x4000);
        for (int i = 0; i < 4; ++i) put_word(&id, 100 + i, static_cast<uint16_t>(c.lba48 >> (16 * i)));
        put_word(&id, 106, c.w106);
        put_word(&id, 117, static_cast<uint16_t>(c.sector_words));
        put_word(&id, 118, static_cast<uint16_t>(c.sector_words >> 16));
        EXPECT_EQ(ata_capacity_bytes(id), c.bytes) << c.what;
    }
}

// The namespace size is the little-endian value in bytes 0–7. Byte 26 picks a format, whose
// descriptor at 128+4*format holds lbads at offset 2, and the block size is 2^lbads: 9 gives 512
// and 12 gives 4096. A size of 0 or an lbads of 0 yields 0. So does 2^60 blocks of 2^12 bytes,
// since 2^72 does not fit 64 bits.
TEST(Capacity, NvmeNamespaceFromItsFormattedLbaSize) {
    struct Case {
        const char* what;
        uint64_t nsze;
        int format;
        int lbads;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"512-byte blocks", 65536, 0, 9, 65536ull * 512},
        {"format 1: 4096-byte blocks", 1000, 1, 12, 1000ull * 4096},
        {"inactive namespace", 0, 0, 9, 0},
        {"unknown format", 1000, 0, 0, 0},
        {"does not fit 64 bits", 1ull << 60, 0, 12, 0},
    };
    for (const Case& c : cases) {
        unsigned char data[4096] = {};
        for (int i = 0; i < 8; ++i) data[i] = static_cast<unsigned char>(c.nsze >> (8 * i));
        data[26] = static_cast<unsigned char>(c.format);
        // Only the chosen format's descriptor is filled in. For format 1 that is byte 134.
        data[128 + 4 * c.format + 2] = static_cast<unsigned char>(c.lbads);
        EXPECT_EQ(nvme_namespace_bytes(data), c.bytes) << c.what;
    }
}

// The total capacity is read little-endian from byte 280, so 0x00, 0x10 gives 4096, and the
// namespace count is read from byte 516. A nonzero byte 295 means the value exceeds 64 bits, so 0
// is returned. All-zero data also gives 0.
TEST(Capacity, NvmeControllerTotalAndNamespaceCount) {
    unsigned char data[4096] = {};
    EXPECT_EQ(nvme_controller_total_bytes(data), 0u) << "not given";
    data[280] = 0x00;
    data[281] = 0x10;  // 4096
    data[516] = 3;
    EXPECT_EQ(nvme_controller_total_bytes(data), 4096u);
    EXPECT_EQ(nvme_namespace_count(data), 3u);
    data[295] = 1;  // beyond 64 bits
    EXPECT_EQ(nvme_controller_total_bytes(data), 0u);
}

}  // namespace
