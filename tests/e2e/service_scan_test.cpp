// SPDX-License-Identifier: Apache-2.0
// scan on a machine as users have them: several drives of both kinds, partitions, namespaces,
// /dev/disk/by-id names, block devices that are no drives (loop, dm, md, zram, an optical drive),
// a drive that cannot be opened, identities holding any byte. Each drive receives IDENTIFY and
// nothing else.
#include "service/exit_status.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;
using namespace service_exit;

// A model holding two bytes that are not UTF-8 and a trailing tab; its 11 bytes come back in the
// document as 22 hex digits in model_hex.
const std::string kOddModel = "Tarvik \xe9t\xe9\t";
// The document's `model` string differs from the bytes sent: each byte that is not UTF-8 becomes
// the three-byte replacement character, and the tab is kept.
const std::string kOddModelRead = "Tarvik \xEF\xBF\xBDt\xEF\xBF\xBD\t";  // as JSON carries it

// Eight drives in all: the fixture's four plus sdb, sdd, sde and sdf. The scan tests count on that
// number and on this order of whole disks before controllers.
class ServiceScan : public ServiceSim {
protected:
    // Beside the fixture's sda, nvme0 and the bystanders sdc and nvme1: a partitioned disk with its
    // by-id names, a disk of another maker, a re-initialised drive known by its firmware
    // revision, a drive whose model holds bytes that are not UTF-8, and a controller with two
    // namespaces.
    void SetUp() override {
        ServiceSim::SetUp();
        // sdb has 8192 sectors, so its expected capacity is 8192 × 512 = 4194304 bytes. It carries
        // two partitions that the scan must not list as drives.
        ctl({"add", "/dev/sdb", "sata"});
        ctl({"set", "/dev/sdb", "serial=TRV2026B00000002", "sectors=8192", "partitions=2048+2048,4096+4096"});
        // Of sdb's four links, only this `ata-` name is expected as its `by_id`. The `-part1`,
        // `wwn-` and `by-path` names point elsewhere or are of another form.
        ctl({"link", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002", "../../sdb"});
        ctl({"link", "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002-part1", "../../sdb1"});
        ctl({"link", "/dev/disk/by-id/wwn-0x5001b44a3c4d5e6f", "../../sdb"});
        ctl({"link", "/dev/disk/by-path/pci-0000:00:1f.2-ata-2", "../../sdb"});
        ctl({"add", "/dev/sdd", "sata"});
        ctl({"set", "/dev/sdd", "model=MK-OTHER DISK", "serial=OTHER0001", "firmware=2.5+"});
        ctl({"add", "/dev/sde", "sata"});
        ctl({"set", "/dev/sde", "model=32GB SATA Flash Drive", "serial=TRV2026E00000005", "firmware=S9F10A01"});
        ctl({"add", "/dev/sdf", "sata"});
        ctl({"set", "/dev/sdf", "model=" + kOddModel, "serial=\xff\x01SER6"});
        // Namespace sizes in sectors: 2048 × 512 = 1048576 and 65536 × 512 = 33554432 bytes,
        // summed into the controller's capacity.
        ctl({"set", "/dev/nvme0", "namespaces=2048,65536"});
        // Only nvme0n2 gets by-id names, so namespace 1 is expected with a null `by_id`. Of
        // namespace 2's two names, the model-and-serial one is chosen.
        ctl({"link", "/dev/disk/by-id/nvme-Tarvik_NVMe_SSD_TN1T_TRVN2026B00005678", "../../nvme0n2"});
        ctl({"link", "/dev/disk/by-id/nvme-eui.0025388b91c3a1f2", "../../nvme0n2"});
    }

    // The scan's document; its exit status must be `status`.
    json scan(int status) {
        // Starting at -1 means a status that is never filled in cannot pass for any real exit
        // status.
        int got = -1;
        json doc = service_json({"scan"}, &got);
        EXPECT_EQ(got, status) << doc.dump(2);
        return doc;
    }

    // Returns a pointer into `doc`, which is valid only while that document lives, or null when no
    // entry has that `device`. Callers ASSERT on null before dereferencing.
    static const json* drive(const json& doc, const std::string& node) {
        for (const json& d : doc["drives"])
            if (d.value("device", "") == node) return &d;
        return nullptr;
    }

    // Each of the eight drives must show at least one logged command, and nothing but
    // identification. An empty log fails the first check even though it would trivially pass the
    // second.
    void expect_only_identification() {
        for (const char* node :
             {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf", "/dev/nvme0", "/dev/nvme1"}) {
            std::vector<std::string> lines = log(node);
            EXPECT_FALSE(lines.empty()) << node << " was not identified";
            EXPECT_TRUE(only_identification(lines)) << node << " received more than IDENTIFY";
        }
    }
};

TEST_F(ServiceScan, ListsEveryDriveAndNothingElse) {
    json doc = scan(kExitOk);
    std::vector<std::string> nodes;
    // A missing `device` field shows up as an empty string, so the exact-order comparison below
    // catches it.
    for (const json& d : doc["drives"]) nodes.push_back(d.value("device", ""));
    // Whole disks, then controllers; no partition, namespace, loop, dm, md, zram or optical drive.
    EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf",
                                               "/dev/nvme0", "/dev/nvme1"}));
    // Capacities are sectors × 512. The fixture's default 2048 sectors give 1048576 bytes. sdf and
    // nvme0 are left out here and checked on their own below.
    struct Case {
        const char* node;
        const char* kind;
        const char* model;
        const char* serial;
        const char* firmware;
        uint64_t capacity;
        bool tarvik;
        json by_id;
    } cases[] = {
        {"/dev/sda", "disk", "Tarvik SSD TS512", "TRV2026A00001234", "SFP10A05", 2048 * 512, true, nullptr},
        {"/dev/sdb", "disk", "Tarvik SSD TS512", "TRV2026B00000002", "SFP10A05", 8192 * 512, true,
         "/dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002"},
        {"/dev/sdc", "disk", "Tarvik SSD beside", "TRVBYSTANDER0000SDC", "SFP10A05", 2048 * 512, true, nullptr},
        {"/dev/sdd", "disk", "MK-OTHER DISK", "OTHER0001", "2.5+", 2048 * 512, false, nullptr},
        {"/dev/sde", "disk", "32GB SATA Flash Drive", "TRV2026E00000005", "S9F10A01", 2048 * 512, true, nullptr},
        {"/dev/nvme1", "NVMe controller", "Tarvik NVMe SSD beside", "TRVNBYSTANDER000NV1", "TN1R0105", 2048 * 512, true,
         nullptr},
    };
    for (const Case& c : cases) {
        const json* d = drive(doc, c.node);
        ASSERT_NE(d, nullptr) << c.node;
        EXPECT_EQ(d->value("kind", ""), c.kind) << c.node;
        // The interface is derived from the kind: "disk" rows expect SATA, and the controller row
        // expects NVMe.
        EXPECT_EQ(d->value("interface", ""), std::string(c.kind) == "disk" ? "SATA" : "NVMe") << c.node;
        EXPECT_TRUE(d->value("identified", false)) << c.node;
        EXPECT_EQ(d->value("model", ""), c.model) << c.node;
        EXPECT_EQ(d->value("serial", ""), c.serial) << c.node;
        EXPECT_EQ(d->value("firmware", ""), c.firmware) << c.node;
        EXPECT_EQ(d->value("capacity_bytes", uint64_t{0}), c.capacity) << c.node;
        // The default is the opposite of the expected value, so a missing `tarvik` field fails
        // whichever value is expected.
        EXPECT_EQ(d->value("tarvik", !c.tarvik), c.tarvik) << c.node;
        EXPECT_EQ((*d)["by_id"], c.by_id) << c.node;
    }
    // The controller with its namespaces, each with its node and by-id name (the one made of
    // model and serial number, not the EUI's).
    const json* nvme = drive(doc, "/dev/nvme0");
    ASSERT_NE(nvme, nullptr);
    EXPECT_EQ((*nvme)["namespaces"],
              json::parse(R"([{"nsid":1,"device":"/dev/nvme0n1","by_id":null,"capacity_bytes":1048576},
                  {"nsid":2,"device":"/dev/nvme0n2",
                   "by_id":"/dev/disk/by-id/nvme-Tarvik_NVMe_SSD_TN1T_TRVN2026B00005678","capacity_bytes":33554432}])"));
    // The controller's capacity is the sum of its namespaces: 1048576 + 33554432 = 34603008.
    EXPECT_EQ(nvme->value("capacity_bytes", uint64_t{0}), 1048576u + 33554432u);
    // Odd bytes: valid JSON, the raw bytes in hex.
    const json* odd = drive(doc, "/dev/sdf");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->value("model", ""), kOddModelRead);
    // Two hex digits per raw byte, so the 11-byte model gives 22 digits and the 6-byte serial
    // gives 12.
    EXPECT_EQ(odd->value("model_hex", ""), "54617276696b20e974e909");
    EXPECT_EQ(odd->value("serial_hex", ""), "ff0153455236");
    EXPECT_TRUE(odd->value("tarvik", false));
    // With every drive identified, no message is expected at all.
    EXPECT_TRUE(doc["messages"].empty()) << doc.dump(2);
    expect_only_identification();
}

TEST_F(ServiceScan, ADriveThatCannotBeOpenedOrIdentifiedIsListedWithItsReason) {
    struct Case {
        const char* what;
        std::vector<std::string> fault;
        const char* node;
        const char* error;
    } cases[] = {
        {"a disk that cannot be opened",
         {"set", "/dev/sdd", "refuse=open"},
         "/dev/sdd",
         "cannot open /dev/sdd: Permission denied"},
        {"a disk that refuses IDENTIFY",
         {"set", "/dev/sdd", "refuse=identify"},
         "/dev/sdd",
         "/dev/sdd did not answer IDENTIFY DEVICE"},
        {"a controller that cannot be opened",
         {"set", "/dev/nvme0", "refuse=open"},
         "/dev/nvme0",
         "cannot open /dev/nvme0: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl(c.fault);
        // One failing drive turns the whole scan's status into kExitNoDevice. The document's
        // top-level `error` repeats that drive's reason.
        json doc = scan(kExitNoDevice);
        const json* d = drive(doc, c.node);
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(d->value("identified", true));
        EXPECT_EQ(d->value("error", ""), c.error);
        EXPECT_FALSE(d->contains("model"));
        EXPECT_EQ(doc.value("error", ""), c.error);
        EXPECT_EQ(doc["drives"].size(), 8u) << "the other drives are listed still";
        for (const json& other : doc["drives"])
            if (other.value("device", "") != c.node) {
                EXPECT_TRUE(other.value("identified", false)) << other.dump();
            }
        // The fault stays set across loop iterations, so it is cleared here before the next case.
        // Otherwise two drives would fail at once.
        ctl({"set", c.node, "refuse=none"});
    }
}

// In text mode the failure goes to standard error, with the program's prefix, while the unopened
// drive is still listed on standard output.
TEST_F(ServiceScan, TextNamesEachDriveWithItsIdentity) {
    ctl({"set", "/dev/sdd", "refuse=open"});
    ProcessResult r = service({"scan"});
    EXPECT_EQ(r.status, kExitNoDevice);
    EXPECT_EQ(r.err, "morrowkeep-service: cannot open /dev/sdd: Permission denied\n");
    // Decimal megabytes to one place: 4194304 gives 4.2, 34603008 gives 34.6, 33554432 gives 33.6
    // and 1048576 gives 1.0. The count of 7 is every drive but sdd, which the table above expects
    // with `tarvik` false.
    const char* const blocks[] = {
        "/dev/sdb (disk, Tarvik drive)\n"
        "  By id:     /dev/disk/by-id/ata-Tarvik_SSD_TS512_TRV2026B00000002\n"
        "  Model:     Tarvik SSD TS512\n"
        "  Serial:    TRV2026B00000002\n"
        "  Firmware:  SFP10A05\n"
        "  Capacity:  4194304 bytes (4.2 MB)\n",
        "/dev/sdd (disk)\n"
        "  Not identified: cannot open /dev/sdd: Permission denied\n",
        "/dev/nvme0 (NVMe controller, Tarvik drive)\n"
        "  Model:     Tarvik NVMe SSD TN1T\n"
        "  Serial:    TRVN2026B00005678\n"
        "  Firmware:  TN1R0105\n"
        "  Capacity:  34603008 bytes (34.6 MB)\n"
        "  Namespace 1: /dev/nvme0n1, 1048576 bytes (1.0 MB)\n"
        "  Namespace 2: /dev/nvme0n2, 33554432 bytes (33.6 MB), "
        "/dev/disk/by-id/nvme-Tarvik_NVMe_SSD_TN1T_TRVN2026B00005678\n",
        "8 drives, 7 of them Tarvik's\n",
    };
    for (const char* block : blocks) EXPECT_NE(r.out.find(block), std::string::npos) << block << "\nin\n" << r.out;
    // The bytes as given, but for the control byte (the tab), shown escaped.
    EXPECT_NE(r.out.find("  Model:     Tarvik \xe9t\xe9\\x09\n"), std::string::npos) << "text shows the bytes as given";
}

TEST_F(ServiceScan, AMachineWithoutDrivesHasAnEmptyList) {
    for (const char* node :
         {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf", "/dev/nvme0", "/dev/nvme1"})
        ctl({"remove", node});
    // Finding no drives is still exit status 0, with an informational message rather than an
    // error.
    json doc = scan(kExitOk);
    EXPECT_EQ(doc["drives"], json::array());
    EXPECT_EQ(doc["messages"], json::parse(R"([{"string":"no drives found","severity":"information"}])"));
    ProcessResult r = service({"scan"});
    EXPECT_EQ(r.out, "0 drives, 0 of them Tarvik's\n");
}

}  // namespace

namespace {

using namespace service_exit;

TEST_F(ServiceSim, ScanHasHelpAndTakesNoDevice) {
    ProcessResult help = service({"scan", "--help"});
    EXPECT_EQ(help.status, kExitOk);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", "/dev/sda"}, std::vector<std::string>{"scan", "--prometheus", "x"}}) {
        ProcessResult r = service(args);
        EXPECT_EQ(r.status, kExitUsage) << args[1] << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_TRUE(log("/dev/sda").empty()) << "a usage error sends nothing";
}

}  // namespace
