// Test fixture for the firmware maintenance library: a simulated drive whose unlock signature and
// boot-request words match the library's settings, and the library's globals cleared.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fwtest {

// The unlock signature and boot-request words of the tests, given both to the library settings
// and to the simulated drive.
extern const char kUnlockKey[];
extern const char kBootWord1[];
extern const char kBootWord2[];

// A fresh simulated machine whose /dev/sda matches the library's settings; the library's mode
// flags, image globals and settings are cleared.
void fresh_machine();
// Adds or configures a simulated SATA drive with the test's keys.
void configure_drive(const std::string& path);
// Sets drive keys as morrowkeep-simctl would.
void set_keys(const std::string& path, const std::vector<std::pair<std::string, std::string>>& keys);

// Runs `flow` on /dev/sda with `image` as FW.BIN in a temporary working directory and returns
// its result, its output in `*out`. Fails the test if the flow leaves a descriptor of its own open.
int run_flow(int (*flow)(int fd), const std::vector<uint8_t>& image, std::string* out);

// A command the drive received, taken apart from its log line.
struct Sent {
    std::string name;  // setimmx, identify, ispprogrampram... as fault lists name them
    unsigned count = 0, mid = 0, high = 0;
    size_t len = 0;
};
Sent decode(const std::string& logLine);
// Every command the drive at `path` received since the machine was reset.
std::vector<Sent> sent(const std::string& path = "/dev/sda");
// Only those with this name.
std::vector<Sent> sent_named(const std::string& name, const std::string& path = "/dev/sda");

}  // namespace fwtest
