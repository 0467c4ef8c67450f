// SPDX-License-Identifier: Apache-2.0
// Which drive a command reaches: a drive named by a by-id name or another symlink, for both kinds;
// a partition named for a command that reaches the whole drive; a disk in use through any of its
// partitions; the overwrite of a whole disk beside a partitioned bystander; the capacity of the
// namespace a path names. The service runs as a process on a simulated machine with several
// drives, and every drive's log shows what reached it.
#include <cstdio>

#include "e2e/kernel_tier_drives.h"
#include "firmware_image_fixture.h"
#include "service_fixture.h"
#include "support/kernel_tier.h"

namespace {

using nlohmann::json;

const char kSdbById[] = "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002";
const char kSdbPart1ById[] = "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002-part1";
const char kNvmeById[] = "/dev/disk/by-id/nvme-Tarvik_NVMe_SSD_TN1T_TRVN2026B00005678_2";
// A name with nothing of the kind in it: the kind must come from sysfs.
const char kNvmeByPath[] = "/dev/disk/by-path/pci-0000:01:00.0";
const char kSdbByPath[] = "/dev/disk/by-path/pci-0000:00:1f.2-ata-2";

std::string image_bytes() {
    std::vector<uint8_t> image = fwtest::build_image(fwtest::ImageShape{});
    return std::string(image.begin(), image.end());
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

// /dev/sda: a bystander SATA disk with a mounted partition; /dev/sdb: the target, 8192 sectors in
// two partitions; /dev/nvme0: two namespaces, 2048 and 65536 blocks; by-id and by-path names.
class ServiceDisks : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        ctl({"set", "/dev/sda", "partitions=0+1024:mounted"});
        ctl({"add", "/dev/sdb", "sata"});
        ctl({"set", "/dev/sdb", "serial=TRV2026B00000002", "sectors=8192", "partitions=2048+2048,4096+4096"});
        ctl({"set", "/dev/nvme0", "namespaces=2048,65536"});
        ctl({"link", kSdbById, "../../sdb"});
        ctl({"link", kSdbPart1ById, "../../sdb1"});
        ctl({"link", kSdbByPath, "/dev/sdb"});
        ctl({"link", kNvmeById, "../../nvme0n2"});
        ctl({"link", kNvmeByPath, "../../nvme0n2"});
        image_ = file("FW.BIN", image_bytes());
        config_ = file("service.conf", full_config());
        password_ = file("password", "erase-me\n");
    }

    // Every command that reaches the whole drive, guarded.
    std::vector<std::vector<std::string>> drive_wide(const std::string& device) {
        std::vector<std::vector<std::string>> all = {
            {"erase", "secure", device, "--password-file", password_},
            {"erase", "overwrite", device},
            {"erase", "crypto-scramble", device},
            {"firmware", "download", device, image_, "--config", config_},
            {"firmware", "update", device, image_, "--config", config_},
            {"firmware", "reinit", device, image_, "--config", config_},
            {"security", "unlock", device, "--password-file", password_},
            {"security", "disable", device, "--password-file", password_},
            {"erase", "block-erase", device},
            {"erase", "sanitize", device, "--action", "crypto"},
        };
        for (auto& args : all) args.push_back("--yes-i-know-what-i-am-doing");
        return all;
    }

    // Nothing at all reached any drive of the machine.
    void expect_nothing_sent(const std::string& what) {
        for (const char* drive : {"/dev/sda", "/dev/sdb", "/dev/nvme0"})
            EXPECT_TRUE(log(drive).empty()) << what << ": " << drive << " received " << log(drive).front();
    }

    void run_beside_bystanders(const std::vector<std::string>& args) {
        ctl_result({"add", "/dev/sdc", "sata"});  // the fixture's own bystander may be there already
        ctl({"set", "/dev/sdc", "serial=TRV2026C00000003", "partitions=0+1024:swap"});
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_NE(status, 2) << joined(args) << doc.dump();
        EXPECT_NE(status, 4) << joined(args) << doc.dump();
        EXPECT_FALSE(log("/dev/sdb").empty()) << joined(args) << " reached its target";
        for (const char* bystander : {"/dev/sda", "/dev/sdc", "/dev/nvme0"})
            EXPECT_TRUE(only_identification(log(bystander))) << joined(args) << bystander << ":\n"
                                                             << ctl({"log", bystander});
        EXPECT_EQ(shown("/dev/sda", "writes"), "0");
        EXPECT_EQ(shown("/dev/sdc", "writes"), "0");
        EXPECT_EQ(shown("/dev/sdc", "serial"), "TRV2026C00000003");
        EXPECT_EQ(shown("/dev/sda", "serial"), "TRV2026A00001234");
    }

    std::string image_, config_, password_;
};

TEST_F(ServiceDisks, ByIdNamesAndOtherSymlinksIdentifyBothKinds) {
    struct Case {
        const char* path;
        const char* node;
        const char* interface;
        const char* serial;
        uint64_t capacity;
    };
    const Case cases[] = {
        {kSdbById, "/dev/sdb", "SATA", "TRV2026B00000002", 8192ull * 512},
        {kSdbByPath, "/dev/sdb", "SATA", "TRV2026B00000002", 8192ull * 512},
        {kNvmeById, "/dev/nvme0n2", "NVMe", "TRVN2026B00005678", 65536ull * 512},
        {kNvmeByPath, "/dev/nvme0n2", "NVMe", "TRVN2026B00005678", 65536ull * 512},
    };
    for (const Case& c : cases) {
        for (const char* command : {"identify", "status"}) {
            int status = -1;
            json doc = service_json({command, c.path}, &status);
            EXPECT_EQ(status, 0) << command << " " << c.path << doc.dump();
            const json& d = doc.contains("devices") ? doc["devices"][0] : doc["device"];
            EXPECT_EQ(d.value("device", ""), c.path);
            EXPECT_EQ(d.value("node", ""), c.node) << c.path;
            EXPECT_EQ(d.value("interface", ""), c.interface) << c.path;
            EXPECT_EQ(d.value("serial", ""), c.serial) << c.path;
            EXPECT_EQ(d.value("capacity_bytes", uint64_t{0}), c.capacity) << c.path;
        }
        ProcessResult text = service({"identify", c.path});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(std::string("  Node:      ") + c.node + "\n"), std::string::npos) << text.out;
    }
    // SMART is SATA's: the kind decides, not the name.
    EXPECT_EQ(service({"smart", kSdbByPath}).status, 0);
    EXPECT_EQ(service({"smart", kNvmeByPath}).status, 2);
}

TEST_F(ServiceDisks, NvmeCapacityIsTheNamedNamespaces) {
    struct Case {
        const char* path;
        uint64_t capacity;
    };
    const Case cases[] = {
        {"/dev/nvme0n1", 2048ull * 512},
        {"/dev/nvme0n2", 65536ull * 512},
        {kNvmeById, 65536ull * 512},
        {"/dev/nvme0", (2048ull + 65536ull) * 512},  // the controller's total
    };
    for (const Case& c : cases) {
        int status = -1;
        json doc = service_json({"identify", c.path}, &status);
        EXPECT_EQ(status, 0) << c.path;
        EXPECT_EQ(doc["devices"][0].value("capacity_bytes", uint64_t{0}), c.capacity) << c.path;
    }
    json controller = service_json({"identify", "/dev/nvme0"})["devices"][0];
    ASSERT_TRUE(controller.contains("namespaces")) << controller.dump();
    EXPECT_EQ(controller["namespaces"],
              json::parse(R"([{"nsid":1,"capacity_bytes":1048576},{"nsid":2,"capacity_bytes":33554432}])"));
    ProcessResult text = service({"identify", "/dev/nvme0"});
    EXPECT_NE(text.out.find("  Namespace 1: 1048576 bytes (1.0 MB)\n  Namespace 2: 33554432 bytes (33.6 MB)\n"),
              std::string::npos)
        << text.out;
    // The namespace's own Identify Namespace went out with its id.
    bool asked_for_2 = false;
    for (const std::string& line : log("/dev/nvme0"))
        asked_for_2 = asked_for_2 || line.find("nsid=2 ") != std::string::npos;
    EXPECT_TRUE(asked_for_2);
}

// Secure erase, crypto scramble, firmware: all reach the whole drive, so a partition named for
// them is refused, naming the whole disk, before anything is sent to any drive. The overwrite
// would report on the whole drive: refused the same way.
TEST_F(ServiceDisks, APartitionIsRefusedForEveryDriveWideCommand) {
    for (const char* partition : {"/dev/sdb1", kSdbPart1ById}) {
        for (const auto& args : drive_wide(partition)) {
            int status = -1;
            json doc = service_json(args, &status);
            EXPECT_EQ(status, 2) << joined(args);
            std::string error = doc.value("error", "");
            EXPECT_NE(error.find("partition 1 of /dev/sdb"), std::string::npos) << joined(args) << error;
            EXPECT_NE(error.find("name /dev/sdb"), std::string::npos) << error;
            EXPECT_FALSE(doc.value("succeeded", false));
            expect_nothing_sent(joined(args));
        }
    }
    EXPECT_EQ(shown("/dev/sdb", "password"), "none");
    EXPECT_EQ(shown("/dev/sdb", "crypto-scrambles"), "0");
    EXPECT_EQ(shown("/dev/sdb", "writes"), "0");
}

// The whole disk is in use when any partition is: mounted, swap, held by device-mapper, the
// backing of a loop device (which claims nothing: only sysfs tells); or when another program
// holds it exclusively. Named by node or by id, nothing is sent.
TEST_F(ServiceDisks, APartitionInUseMakesTheWholeDiskInUse) {
    struct Case {
        const char* partitions;
        const char* in_use;
        const char* says;
        const char* loop_backing = "0";  // the whole disk backs a loop device
    };
    const Case cases[] = {
        {"2048+2048,4096+4096:swap", "0", "/dev/sdb2 is swap"},
        {"2048+2048:mounted,4096+4096", "0", "/dev/sdb1 is mounted on /mnt/sdb1"},
        {"2048+2048,4096+4096:held", "0", "/dev/sdb2 is held by dm-0"},
        {"2048+2048,4096+4096", "1", "/dev/sdb is opened exclusively"},
        {"2048+2048,4096+4096:loop", "0", "/dev/sdb2 is the backing of /dev/loop1"},
        {"2048+2048,4096+4096", "0", "/dev/sdb is the backing of /dev/loop1", "1"},
    };
    for (const Case& c : cases) {
        ctl({"set", "/dev/sdb", std::string("partitions=") + c.partitions, std::string("in-use=") + c.in_use,
             std::string("loop-backing=") + c.loop_backing});
        for (const char* named : {"/dev/sdb", kSdbById}) {
            for (const auto& args : drive_wide(named)) {
                if (args[1] == "reinit" && std::string(named).size() >= 20) continue;  // refused for its length
                int status = -1;
                json doc = service_json(args, &status);
                EXPECT_EQ(status, 4) << joined(args) << c.partitions;
                EXPECT_NE(doc.value("error", "").find(c.says), std::string::npos) << doc.dump();
                expect_nothing_sent(joined(args));
            }
        }
        // Reports still read it.
        EXPECT_EQ(service({"identify", kSdbById}).status, 0);
        ctl({"reset"});
        SetUp();
    }
}

// On a whole disk the overwrite reaches every byte of it and nothing of the bystander, whose
// partition is mounted: the bystander's log stays empty.
TEST_F(ServiceDisks, OverwriteOfAWholePartitionedDiskReachesEveryByte) {
    for (const char* named : {"/dev/sdb", kSdbById}) {
        ctl({"reset"});
        SetUp();
        int status = -1;
        json doc = service_json({"erase", "overwrite", named, "--yes-i-know-what-i-am-doing"}, &status);
        EXPECT_EQ(status, 0) << doc.dump();
        EXPECT_TRUE(doc.value("succeeded", false));
        EXPECT_EQ(doc["device"].value("capacity_bytes", uint64_t{0}), 8192ull * 512);
        uint64_t next = 0;
        for (const std::string& line : log("/dev/sdb")) {
            unsigned long long offset = 0, len = 0;
            if (std::sscanf(line.c_str(), "write offset=%llu len=%llu", &offset, &len) != 2) continue;
            EXPECT_EQ(offset, next) << line;
            next = offset + len;
        }
        EXPECT_EQ(next, 8192ull * 512) << "every byte of the whole disk written once, in order";
        EXPECT_TRUE(log("/dev/sda").empty());
        EXPECT_TRUE(log("/dev/nvme0").empty());
    }
}

// Each changing command on the whole target disk, with bystanders on both sides of it in the
// scan order (/dev/sda before, /dev/sdc after) and an NVMe controller: only the target receives
// anything but reads.
TEST_F(ServiceDisks, BystandersBesideEachChangingCommandReceiveOnlyReads) {
    for (const auto& args : drive_wide("/dev/sdb")) {
        if (args[1] == "reinit") continue;  // below
        ctl({"reset"});
        SetUp();
        run_beside_bystanders(args);
    }
}

// The re-initialisation finds its drive again after the jump into boot code; the re-find must not
// reach /dev/sdc, which an unpinned scan sends the unlock and a vendor command to.
TEST_F(ServiceDisks, FirmwareReinitLeavesABystanderAfterTheTargetAlone) {
    run_beside_bystanders(drive_wide("/dev/sdb")[5]);
}

// A drive's kind is its node's, whatever the name says: an NVMe namespace named without
// "nvme" is refused for the SATA-only commands, before anything is sent.
TEST_F(ServiceDisks, SataOnlyCommandsKnowAnNvmeDriveByItsNodeNotItsName) {
    for (const auto& args : drive_wide(kNvmeByPath)) {
        int status = -1;
        json doc = service_json(args, &status);
        EXPECT_EQ(status, 2) << joined(args);
        EXPECT_NE(doc.value("error", "").find("NVMe"), std::string::npos) << doc.dump();
        expect_nothing_sent(joined(args));
    }
}

}  // namespace

namespace {

// The kernel tier's rows for partitions, swap and names, on the simulator made like the tier's
// drives: the partitioned disk at /dev/sdb with swap on partition 2 (its model, which is not UTF-8,
// plays no part in these rows), the controller's namespace
// as /dev/nvme0n1, and the links the guest makes. Output, standard error and status must be what
// the tier expects from the real kernel.
class ServiceDiskKernelTierAgreement : public ServiceSim {};

TEST_F(ServiceDiskKernelTierAgreement, PartitionAndNameRowsPrintWhatTheKernelTierExpects) {
    make_kernel_tier_drives([this](const std::vector<std::string>& args) { return ctl(args); });
    ctl({"remove", "/dev/nvme0n1"});  // the namespace's node of /dev/nvme0, as the kernel makes it
    make_kernel_tier_partitioned_disk([this](const std::vector<std::string>& args) { return ctl(args); });
    const std::string password = file("erase-password", "not-a-secret\n");
    const char* const rows[] = {"service-part-crypto",      "service-part-secure",      "service-part-overwrite",
                                "service-swap-disk-crypto", "service-swap-disk-secure", "service-identify-by-name"};
    auto run = [this](const std::vector<std::string>& args) { return service(args); };
    for (const char* row : rows) expect_kernel_tier_service_row(row, run, {{"/tmp/erase-password", password}});
    for (const char* drive : {"/dev/sg0", "/dev/sdb"}) EXPECT_TRUE(log(drive).empty()) << drive;
    EXPECT_EQ(shown("/dev/sdb", "writes"), "0");
    EXPECT_EQ(shown("/dev/sdb", "crypto-scrambles"), "0");
}

}  // namespace
