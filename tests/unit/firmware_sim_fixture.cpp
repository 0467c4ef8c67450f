/*
 * Prepares the simulated machine and the firmware library's globals for a test, runs a flow
 * against the simulated /dev/sda, and reads back what the drive was sent. fresh_machine comes
 * first: it resets the simulation, gives /dev/sda its keys through set_keys, then resets the
 * library and points its globals at that drive. run_flow runs a flow with stdout captured. decode,
 * sent and sent_named turn the drive's log lines into Sent records in the order they were logged.
 */
#include "firmware_sim_fixture.h"

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include <morrowkeep/device/device_path.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/library_state.h>
#include <morrowkeep/firmware/settings.h>
#include "sim/model/features.h"
#include "sim/model/machine.h"
#include <morrowkeep/vendor/settings.h>
#include "firmware_image_fixture.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

#include <fcntl.h>
#include <gtest/gtest.h>

namespace fwtest {

const char kUnlockKey[] = "C3A55A0F91";
const char kBootWord1[] = "1357ACE0";
const char kBootWord2[] = "2468BDF1";

// Finds the drive or adds it as SATA, then applies the keys in order. A key that is unknown for
// the drive's kind, not settable, or refused by its validator throws with key=value in the
// message. Keys applied before it stay set.
void set_keys(const std::string& path, const std::vector<std::pair<std::string, std::string>>& keys) {
    sim::Drive* d = sim::machine().find(path);
    if (!d) d = &sim::machine().add(path, sim::Kind::Sata);
    for (const auto& [key, value] : keys) {
        const sim::KeySpec* keySpec = sim::find_key(key, d->kind);
        if (!keySpec || !keySpec->settable || (keySpec->valid && !keySpec->valid(value)))
            throw std::runtime_error("bad key " + key + "=" + value);
        d->set(key, value);
    }
}

void configure_drive(const std::string& path) {
    set_keys(path, {{"unlock-key", kUnlockKey}, {"boot-word-1", kBootWord1}, {"boot-word-2", kBootWord2}});
}

void fresh_machine() {
    sim::machine().reset();
    configure_drive("/dev/sda");
    // One call for all of the library's own state; the unlock key and the device path belong to
    // the layers below it.
    ResetFirmwareLibrary();
    // The library's key, boot words and drive names are set here by hand. The memset also zeroes
    // gdrvName past the copied name.
    const unsigned char key[5] = {0xC3, 0xA5, 0x5A, 0x0F, 0x91};
    std::memcpy(gAPKey, key, sizeof key);
    gBootRequestWord1 = 0x1357ACE0;
    gBootRequestWord2 = 0x2468BDF1;
    std::memset(gdrvName, 0, sizeof gdrvName);
    std::strcpy(gdrvName, "/dev/sda");
    std::strcpy(gdrvName_new, "/dev/sda");
}

int run_flow(int (*flow)(int fd), const std::vector<uint8_t>& image, std::string* out) {
    WorkDir dir;
    dir.write_image(image);
    // The count is taken after this open, so the test's own descriptor is part of the baseline.
    // Only descriptors the flow leaves open make the two counts differ.
    int fd = sys_open("/dev/sda", O_RDWR);
    size_t open = sim::machine().open_count();
    int result = -1;
    *out = capture_stdout([&] { result = flow(fd); });
    EXPECT_EQ(sim::machine().open_count(), open) << "the flow leaves no descriptor of its own open";
    sys_close(fd);
    return result;
}

Sent decode(const std::string& line) {
    // "ata A1 pp ff FF CC LL MM HH DD CC 00 00 dir=D len=N"
    std::vector<unsigned> b;
    std::istringstream words(line);
    std::string word;
    words >> word;  // "ata"
    while (words >> word && word.compare(0, 4, "dir=") != 0) b.push_back(std::stoul(word, nullptr, 16));
    words >> word;
    Sent s;
    s.len = std::stoul(word.substr(4));
    if (b.size() != 12) {
        s.name = "other";
        return s;
    }
    // Positions follow the sample line: b[4], b[6] and b[7] are kept, b[9] picks the table, and
    // b[3] is looked up in it. For example, b[9]=31h with b[3]=40h decodes as ispprogrampram,
    // while b[9]=21h with b[3]=40h is other.
    s.count = b[4];
    s.mid = b[6];
    s.high = b[7];
    static const std::map<unsigned, const char*> out = {
        {0x08, "preformat-writeinfo"}, {0x0F, "ispjumpmaskpram"}, {0x24, "directwritesram"}, {0x25, "writeinfo"},
        {0x26, "eraseallblock"},       {0x40, "ispprogrampram"},  {0x41, "ispprogramflash"}, {0x42, "preformat"},
        {0x45, "ispprogramflash2"},    {0x60, "write4bytereg"}};
    static const std::map<unsigned, const char*> in = {{0x13, "readsysinfo"},     {0x28, "readinfo"},
                                                       {0x30, "ispverifypram"},   {0x31, "ispverifyflash"},
                                                       {0x35, "ispverifyflash2"}, {0x61, "read4bytereg"}};
    if (b[9] == 0xE0)
        s.name = "setimmx";
    else if (b[9] == 0xEC)
        s.name = "identify";
    else if (b[9] == 0x31 && out.count(b[3]))
        s.name = out.at(b[3]);
    else if (b[9] == 0x21 && in.count(b[3]))
        s.name = in.at(b[3]);
    else
        s.name = "other";
    return s;
}

std::vector<Sent> sent(const std::string& path) {
    std::vector<Sent> all;
    // find's result is dereferenced, so a drive must exist at path.
    for (const std::string& line : sim::machine().find(path)->log) all.push_back(decode(line));
    return all;
}

std::vector<Sent> sent_named(const std::string& name, const std::string& path) {
    std::vector<Sent> some;
    for (const Sent& s : sent(path))
        if (s.name == name) some.push_back(s);
    return some;
}

}  // namespace fwtest
