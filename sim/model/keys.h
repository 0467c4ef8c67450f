// Every key of a simulated drive's state, as a name the compiler checks. The model reads and
// writes the state through these (Drive::get(Key::Frozen)), so a mistyped key does not compile;
// the text names are what morrowkeep-simctl sets and shows and what the state folder keeps. Each
// key is registered by the feature that owns it (features.h: kinds, initial value, check, set
// and show), and a key that a drive does not have aborts the program when it is used.
#pragma once

#include <cstddef>
#include <cstring>

namespace sim {

// Enumerators take values from 0 in declaration order, and that value indexes kKeyNames. A new key
// must therefore go at the same position in both lists, and the static_asserts below reject a
// mismatch. The unsigned char base allows at most 256 keys.
enum class Key : unsigned char {
    // controller
    UnlockKey,
    BootWord1,
    BootWord2,
    BootFirmware,
    BurnerFirmware,
    NormalFirmware,
    Reappear,
    Present,
    PhysicalUnits,
    UnitSectors,
    LogicalUnits,
    SysinfoFlags,
    IccmBase,
    CopyPolls,
    Corrupt,
    Unlocked,
    Jumps,
    Erases,
    Preformats,
    ReadAddress,
    CopyBusy,
    BankWriteAt,
    BankReadAt,
    // identity
    Model,
    Serial,
    Firmware,
    Sectors,
    Lba48,
    Frozen,
    InUse,
    EraseEstimate,
    EnhancedEraseEstimate,
    // snapshot firmware
    SnapshotFeature,
    State,
    Error,
    Tag,
    LastBackup,
    LastAction,
    LastRecord,
    // faults
    Fail,
    Refuse,
    Timeout,
    FailAt,
    RefuseAt,
    Commands,
    Sense,
    // storage
    WriteLimit,
    WriteFailAt,
    WriteSeconds,
    Writes,
    BadSectors,
    LostWrites,
    ReadOnly,
    DirectIo,
    Reads,
    // security
    SecurityFeature,
    Password,
    Locked,
    EraseSeconds,
    PreparedAt,
    MasterPassword,
    SecurityLevel,
    SecurityAttempts,
    EraseBusyUntil,
    // sanitize, SMART, microcode
    CryptoScrambles,
    BlockErases,
    BlockEraseFeature,
    SanitizeFeature,
    CryptoScrambleFeature,
    SanitizeUnreported,
    SanitizeSeconds,
    SanitizeFails,
    SanitizeState,
    SanitizeStartedAt,
    PowerOnHours,
    PowerCycles,
    Temperature,
    MicrocodeSegments,
    // health
    SmartVerdict,
    SmartAttributes,
    CriticalWarning,
    AvailableSpare,
    SpareThreshold,
    PercentageUsed,
    MediaErrors,
    UnsafeShutdowns,
    // partitions and namespaces
    Partitions,
    Namespaces,
    LoopBacking,
    // NVMe format and sanitize
    FormatAttributes,
    SanitizeCapabilities,
    Flbas,
    FormatSeconds,
    Formats,
    NamespaceData,
    SanitizeCdw10,
    NamespaceUse,
    // self-tests
    SelfTestFeature,
    ConveyanceFeature,
    ShortTestSeconds,
    ExtendedTestSeconds,
    SelfTestFailLba,
    SelfTestRunning,
    SelfTestStartedAt,
    SelfTestLog,
    SelfTests,
    // error logs
    ErrorLog,
};

// Pairs a key with the text name used by the control tool and the state folder.
struct KeyName {
    Key key;
    const char* name;
};

// In the order of the enumeration: the position of a key is its value.
inline constexpr KeyName kKeyNames[] = {
    {Key::UnlockKey, "unlock-key"},
    {Key::BootWord1, "boot-word-1"},
    {Key::BootWord2, "boot-word-2"},
    {Key::BootFirmware, "boot-firmware"},
    {Key::BurnerFirmware, "burner-firmware"},
    {Key::NormalFirmware, "normal-firmware"},
    {Key::Reappear, "reappear"},
    {Key::Present, "present"},
    {Key::PhysicalUnits, "physical-units"},
    {Key::UnitSectors, "unit-sectors"},
    {Key::LogicalUnits, "logical-units"},
    {Key::SysinfoFlags, "sysinfo-flags"},
    {Key::IccmBase, "iccm-base"},
    {Key::CopyPolls, "copy-polls"},
    {Key::Corrupt, "corrupt"},
    {Key::Unlocked, "unlocked"},
    {Key::Jumps, "jumps"},
    {Key::Erases, "erases"},
    {Key::Preformats, "preformats"},
    {Key::ReadAddress, "read-address"},
    {Key::CopyBusy, "copy-busy"},
    {Key::BankWriteAt, "bank-write-at"},
    {Key::BankReadAt, "bank-read-at"},
    {Key::Model, "model"},
    {Key::Serial, "serial"},
    {Key::Firmware, "firmware"},
    {Key::Sectors, "sectors"},
    {Key::Lba48, "lba48"},
    {Key::Frozen, "frozen"},
    {Key::InUse, "in-use"},
    {Key::EraseEstimate, "erase-estimate"},
    {Key::EnhancedEraseEstimate, "enhanced-erase-estimate"},
    {Key::SnapshotFeature, "snapshot-feature"},
    {Key::State, "state"},
    {Key::Error, "error"},
    {Key::Tag, "tag"},
    {Key::LastBackup, "last-backup"},
    {Key::LastAction, "last-action"},
    {Key::LastRecord, "last-record"},
    {Key::Fail, "fail"},
    {Key::Refuse, "refuse"},
    {Key::Timeout, "timeout"},
    {Key::FailAt, "fail-at"},
    {Key::RefuseAt, "refuse-at"},
    {Key::Commands, "commands"},
    {Key::Sense, "sense"},
    {Key::WriteLimit, "write-limit"},
    {Key::WriteFailAt, "write-fail-at"},
    {Key::WriteSeconds, "write-seconds"},
    {Key::Writes, "writes"},
    {Key::BadSectors, "bad-sectors"},
    {Key::LostWrites, "lost-writes"},
    {Key::ReadOnly, "read-only"},
    {Key::DirectIo, "direct-io"},
    {Key::Reads, "reads"},
    {Key::SecurityFeature, "security-feature"},
    {Key::Password, "password"},
    {Key::Locked, "locked"},
    {Key::EraseSeconds, "erase-seconds"},
    {Key::PreparedAt, "prepared-at"},
    {Key::MasterPassword, "master-password"},
    {Key::SecurityLevel, "security-level"},
    {Key::SecurityAttempts, "security-attempts"},
    {Key::EraseBusyUntil, "erase-busy-until"},
    {Key::CryptoScrambles, "crypto-scrambles"},
    {Key::BlockErases, "block-erases"},
    {Key::BlockEraseFeature, "block-erase-feature"},
    {Key::SanitizeFeature, "sanitize-feature"},
    {Key::CryptoScrambleFeature, "crypto-scramble-feature"},
    {Key::SanitizeUnreported, "sanitize-unreported"},
    {Key::SanitizeSeconds, "sanitize-seconds"},
    {Key::SanitizeFails, "sanitize-fails"},
    {Key::SanitizeState, "sanitize-state"},
    {Key::SanitizeStartedAt, "sanitize-started-at"},
    {Key::PowerOnHours, "power-on-hours"},
    {Key::PowerCycles, "power-cycles"},
    {Key::Temperature, "temperature"},
    {Key::MicrocodeSegments, "microcode-segments"},
    {Key::SmartVerdict, "smart-verdict"},
    {Key::SmartAttributes, "smart-attributes"},
    {Key::CriticalWarning, "critical-warning"},
    {Key::AvailableSpare, "available-spare"},
    {Key::SpareThreshold, "spare-threshold"},
    {Key::PercentageUsed, "percentage-used"},
    {Key::MediaErrors, "media-errors"},
    {Key::UnsafeShutdowns, "unsafe-shutdowns"},
    {Key::Partitions, "partitions"},
    {Key::Namespaces, "namespaces"},
    {Key::LoopBacking, "loop-backing"},
    {Key::FormatAttributes, "fna"},
    {Key::SanitizeCapabilities, "sanicap"},
    {Key::Flbas, "flbas"},
    {Key::FormatSeconds, "format-seconds"},
    {Key::Formats, "formats"},
    {Key::NamespaceData, "namespace-data"},
    {Key::SanitizeCdw10, "sanitize-cdw10"},
    {Key::NamespaceUse, "namespace-use"},
    {Key::SelfTestFeature, "self-test-feature"},
    {Key::ConveyanceFeature, "conveyance-feature"},
    {Key::ShortTestSeconds, "short-test-seconds"},
    {Key::ExtendedTestSeconds, "extended-test-seconds"},
    {Key::SelfTestFailLba, "self-test-fail-lba"},
    {Key::SelfTestRunning, "self-test-running"},
    {Key::SelfTestStartedAt, "self-test-started-at"},
    {Key::SelfTestLog, "self-test-log"},
    {Key::SelfTests, "self-tests"},
    {Key::ErrorLog, "error-log"},
};

// Counted from the name table, not the enumeration; the asserts below tie the two together.
inline constexpr size_t kKeyCount = sizeof kKeyNames / sizeof kKeyNames[0];

// The enumerator's value is its position in kKeyNames.
constexpr size_t key_index(Key key) { return static_cast<size_t>(key); }
// Direct indexing, correct only because the table is checked to be in order: Key::Model gives
// "model".
constexpr const char* key_name(Key key) { return kKeyNames[key_index(key)].name; }

namespace key_table_check {
// Compile-time string equality. The loop stops at the first difference or at a's end: "fail"
// against "fail-at" stops at a's NUL and compares '\0' with '-', so false.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
// True only when each entry sits at the position of its own key.
constexpr bool in_order() {
    for (size_t i = 0; i < kKeyCount; ++i)
        if (key_index(kKeyNames[i].key) != i) return false;
    return true;
}
// Compares every pair once; the n² cost is paid at compile time only.
constexpr bool names_unique() {
    for (size_t i = 0; i < kKeyCount; ++i)
        for (size_t j = i + 1; j < kKeyCount; ++j)
            if (same_text(kKeyNames[i].name, kKeyNames[j].name)) return false;
    return true;
}
}  // namespace key_table_check

// Fails to compile if two entries are swapped or one is left out in the middle.
static_assert(key_table_check::in_order(), "kKeyNames follows the order of Key");
// Relies on ErrorLog being the last enumerator. With the order check, this gives every Key exactly
// one entry; a key added after ErrorLog must take its place in this check.
static_assert(key_index(Key::ErrorLog) + 1 == kKeyCount, "every Key has a name");
// Uniqueness makes key_of's first match its only possible match.
static_assert(key_table_check::names_unique(), "each key has a name of its own");

// The key of a name, false for a name no key has.
inline bool key_of(const char* name, Key* out) {
    // A linear strcmp search at run time; *out is left untouched when no name matches, and name
    // must not be null.
    for (const KeyName& k : kKeyNames)
        if (std::strcmp(k.name, name) == 0) {
            *out = k.key;
            return true;
        }
    return false;
}

}  // namespace sim
