// SPDX-License-Identifier: Apache-2.0
// morrowkeep-service as a whole, in process on the simulated machine: arguments, configuration,
// password file, image file and the drives' identity bytes all from the input. Every run must end
// with a status from the service's table, and with --json with one valid document whose
// exit_status is the run's.
//
// Input: parts separated by the bytes 00 01 02: the arguments (NUL-separated; "@NAME" stands for
// /dev/NAME; "CONF", "PW", "IMG" name the files below), the configuration, the password file,
// the image, then model and serial of /dev/sda and of /dev/nvme0 (NUL-separated).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/cli.h"
#include "service/service.h"
#include "sim/model/machine.h"

namespace {

const std::string kSeparator("\x00\x01\x02", 3);

std::vector<std::string> split(const std::string& text, const std::string& by, size_t most) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (parts.size() + 1 < most) {
        size_t end = text.find(by, at);
        if (end == std::string::npos) break;
        parts.push_back(text.substr(at, end - at));
        at = end + by.size();
    }
    parts.push_back(text.substr(at));
    return parts;
}

std::string g_scratch;

// The scratch folder's files (the runs leave no folder behind) and the folder, at exit.
void remove_scratch() {
    if (g_scratch.empty()) return;
    if (DIR* dir = opendir(g_scratch.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_type != DT_DIR) unlink((g_scratch + "/" + e->d_name).c_str());
        closedir(dir);
    }
    rmdir(g_scratch.c_str());
}

// A private scratch folder, the working directory and TMPDIR of every run.
const std::string& scratch() {
    static std::string dir = [] {
        char pattern[] = "/tmp/morrowkeep-service-fuzz-XXXXXX";
        std::string made = mkdtemp(pattern) ? pattern : "";
        g_scratch = made;
        if (!made.empty()) {
            setenv("TMPDIR", made.c_str(), 1);
            if (chdir(made.c_str()) != 0) made.clear();
            std::atexit(remove_scratch);
        }
        return made;
    }();
    return dir;
}

void write_scratch(const char* name, const std::string& bytes, mode_t mode) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return;
    if (write(fd, bytes.data(), bytes.size()) < 0) {
        // A short file is still an input.
    }
    fchmod(fd, mode);
    close(fd);
}

bool has_slash(const std::string& path) { return path.find('/') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (scratch().empty()) return 0;
    std::vector<std::string> parts = split(std::string(reinterpret_cast<const char*>(data), size), kSeparator, 5);
    parts.resize(5);
    write_scratch("CONF", parts[1], 0600);
    write_scratch("PW", parts[2], 0600);
    write_scratch("IMG", parts[3], 0600);

    std::vector<std::string> args = {"morrowkeep-service"};
    for (std::string& a : split(parts[0], std::string(1, '\0'), 12)) {
        // Only names below the scratch folder and simulated nodes: nothing else may be written.
        if (!a.empty() && a[0] == '@' && !has_slash(a.substr(1)))
            a = "/dev/" + a.substr(1);
        else
            for (char& c : a)
                if (c == '/') c = '_';
        args.push_back(a);
    }

    sim::machine().reset();
    std::vector<std::string> identity = split(parts[4], std::string(1, '\0'), 4);
    identity.resize(4);
    const char* keys[] = {"model", "serial"};
    for (int i = 0; i < 4; ++i) {
        if (identity[i].empty()) continue;
        sim::Drive* d = sim::machine().find(i < 2 ? "/dev/sda" : "/dev/nvme0");
        // Any byte but line ends and NUL, and no longer than the field (the simulator's own rule).
        std::string v = identity[i].substr(0, i % 2 ? 20 : 40);
        for (char& c : v)
            if (c == '\n' || c == '\r') c = ' ';
        if (d) d->set(keys[i % 2], v);
    }

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());

    // What the command line asks for, so that the run is known before it happens.
    Options options;
    int saved_out = dup(1);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    const CommandRow* row = nullptr;
    int parsed = parse_command_line(argc, argv.data(), &options, &row);
    std::fflush(stdout);
    dup2(saved_out, 1);
    bool runs = parsed < 0;
    // Writes only in the scratch folder; no terminal prompt (the password comes from a file).
    if (runs && (has_slash(options.out) || has_slash(options.prometheus))) return close(null), close(saved_out), 0;
    if (runs && options.command == "erase secure" && options.password_file.empty())
        return close(null), close(saved_out), 0;
    bool json_document = runs ? options.json : false;
    if (!runs)
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--json") == 0) json_document = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
            std::strcmp(argv[i], "--version") == 0)
            json_document = false;

    // The run, with standard output into a file that is read back.
    FILE* out = tmpfile();
    if (!out) return close(null), close(saved_out), 0;
    std::fflush(stdout);
    dup2(fileno(out), 1);
    argv.assign({});
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int status = morrowkeep_service_main(argc, argv.data());
    std::fflush(stdout);
    dup2(null, 1);  // the fuzzer's own lines stay off standard output
    close(saved_out);
    close(null);
    std::string text;
    std::rewind(out);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    std::fclose(out);

    if (status < 0 || status > 7) __builtin_trap();
    if (json_document) {
        nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) __builtin_trap();
        if (!doc.contains("exit_status") || doc["exit_status"] != status) __builtin_trap();
    }
    return 0;
}
