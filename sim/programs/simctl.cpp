/*
 * Runs one morrowkeep-simctl command against the machine loaded from `dir`. Argument checks happen
 * before any change. Commands that change the machine then save it, while show, log and host print
 * and return without saving. Each failure writes a message naming the program to err and returns
 * 2. An unknown command or a wrong argument count also prints the usage.
 */
#include "sim/programs/simctl.h"

#include <string>
#include <utility>
#include <vector>

#include "sim/model/features.h"
#include "sim/model/machine.h"

namespace sim {

namespace {

const char kUsage[] =
    "usage: morrowkeep-simctl reset\n"
    "       morrowkeep-simctl add PATH sata|nvme\n"
    "       morrowkeep-simctl remove PATH\n"
    "       morrowkeep-simctl set PATH KEY=VALUE...\n"
    "       morrowkeep-simctl show PATH\n"
    "       morrowkeep-simctl log PATH\n"
    "       morrowkeep-simctl clear-log PATH\n"
    "       morrowkeep-simctl power-cycle PATH\n"
    "       morrowkeep-simctl host\n"
    "       morrowkeep-simctl link LINK TARGET\n"
    "       morrowkeep-simctl unlink LINK\n";

// Takes 1 to `max` characters, each from '!' to '~'; spaces, controls and bytes above 127
// (negative where char is signed) fail.
bool printable_path(const std::string& p, size_t max) {
    if (p.empty() || p.size() > max) return false;
    for (char c : p)
        if (c <= ' ' || c > '~') return false;
    return true;
}

bool valid_path(const std::string& p) {
    // Needs six characters so something follows the prefix: "/dev/" alone fails, "/dev/x" passes.
    return p.size() >= 6 && printable_path(p, 64) && p.compare(0, 5, "/dev/") == 0;
}

// Returns 2, the status of every simctl failure, so callers can write return fail(...).
int fail(std::ostream& err, const std::string& message) {
    err << "morrowkeep-simctl: " << message << "\n";
    return 2;
}

}  // namespace

int simctl(int argc, char** argv, const std::string& dir, std::ostream& out, std::ostream& err) {
    if (argc < 2) {
        err << kUsage;
        return 2;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    Machine& m = machine();
    std::string error;
    // Loaded before every command, reset included, so an unreadable state directory fails them
    // all.
    if (!open_machine(dir, &error)) return fail(err, error);

    // Each command wants an exact count of arguments; a wrong count falls through to the final
    // else.
    auto want = [&](size_t n) { return args.size() == n; };
    auto drive_of = [&](const std::string& path) -> Drive* { return m.find(path); };

    if (command == "reset" && want(0)) {
        m.reset();
    } else if (command == "add" && want(2)) {
        if (!valid_path(args[0])) return fail(err, "not a device path: " + args[0]);
        if (m.find(args[0])) return fail(err, "there is a drive at " + args[0] + " already");
        if (args[1] != "sata" && args[1] != "nvme") return fail(err, "a drive is sata or nvme, not " + args[1]);
        m.add(args[0], args[1] == "sata" ? Kind::Sata : Kind::Nvme);
    } else if (command == "remove" && want(1)) {
        if (!m.remove(args[0])) return fail(err, "no drive at " + args[0]);
    } else if (command == "set" && args.size() >= 2) {
        Drive* d = drive_of(args[0]);
        if (!d) return fail(err, "no drive at " + args[0]);
        // Every pair is checked before any is applied, so one bad pair leaves the drive unchanged;
        // a key given twice is set twice, in order.
        std::vector<std::pair<std::string, std::string>> changes;
        for (size_t i = 1; i < args.size(); ++i) {
            size_t eq = args[i].find('=');
            if (eq == std::string::npos) return fail(err, "not KEY=VALUE: " + args[i]);
            std::string key = args[i].substr(0, eq), value = args[i].substr(eq + 1);
            const KeySpec* spec = find_key(key, d->kind);
            // A key that exists for this kind but is not settable is refused as if unknown.
            if (!spec || !spec->settable)
                return fail(err, "no key " + key + " to set on a " + kind_name(d->kind) + " drive");
            // A key without a validator takes any value.
            if (spec->valid && !spec->valid(value)) return fail(err, "not a value for " + key + ": " + value);
            changes.emplace_back(key, value);
        }
        for (const auto& [key, value] : changes) d->set(key, value);
    } else if (command == "power-cycle" && want(1)) {
        Drive* d = drive_of(args[0]);
        if (!d) return fail(err, "no drive at " + args[0]);
        power_cycle(*d);
    } else if (command == "show" && want(1)) {
        Drive* d = drive_of(args[0]);
        if (!d) return fail(err, "no drive at " + args[0]);
        out << "kind=" << kind_name(d->kind) << "\n";
        // kSata and kNvme are bits tested against each key's `kinds` mask, so only this kind's
        // shown keys print.
        unsigned bit = d->kind == Kind::Sata ? kSata : kNvme;
        for (const Feature& f : features())
            for (const KeySpec& k : f.keys)
                if ((k.kinds & bit) && k.shown) out << key_name(k.key) << "=" << d->get(k.key) << "\n";
        // Partitions, namespaces and bad or lost sectors only where set: a drive without them shows as
        // it always did.
        for (Key key : {Key::Partitions, Key::Namespaces, Key::BadSectors, Key::LostWrites})
            if (d->has(key) && !d->get(key).empty()) out << key_name(key) << "=" << d->get(key) << "\n";
        // Returns without saving, since nothing changed.
        return 0;
    } else if (command == "link" && want(2)) {
        // A symlink such as udev's /dev/disk/by-id/... names; its target may be relative.
        if (!printable_path(args[0], 200) || args[0].compare(0, 5, "/dev/") != 0 || args[0].back() == '/')
            return fail(err, "not a link path under /dev: " + args[0]);
        // The target need only be printable and at most 200 characters; it need not lie under
        // /dev.
        if (!printable_path(args[1], 200)) return fail(err, "not a link target: " + args[1]);
        if (m.find(args[0])) return fail(err, "there is a drive at " + args[0]);
        // An existing link at the same path is replaced.
        m.links[args[0]] = args[1];
    } else if (command == "unlink" && want(1)) {
        // Zero erased means no link had that path.
        if (!m.links.erase(args[0])) return fail(err, "no link at " + args[0]);
    } else if (command == "log" && want(1)) {
        Drive* d = drive_of(args[0]);
        if (!d) return fail(err, "no drive at " + args[0]);
        for (const std::string& line : d->log) out << line << "\n";
        return 0;
    } else if (command == "clear-log" && want(1)) {
        // Later commands only; the count of commands (fail-at, refuse-at) goes on.
        Drive* d = drive_of(args[0]);
        if (!d) return fail(err, "no drive at " + args[0]);
        d->log.clear();
    } else if (command == "host" && want(0)) {
        out << "reboots=" << m.host.reboots << "\nsyncs=" << m.host.syncs << "\nsetuid=" << m.host.setuid
            << "\nslept=" << m.host.slept << "\n";
        return 0;
    } else {
        err << "morrowkeep-simctl: unknown command or wrong arguments: " << command << "\n" << kUsage;
        return 2;
    }
    // Reached only by commands that changed the machine; a failed save returns 2.
    if (!m.save(&error)) return fail(err, error);
    return 0;
}

}  // namespace sim
