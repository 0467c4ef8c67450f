#include "service/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include <morrowkeep/device/library_output.h>
#include "service/exit_status.h"
#include "service/write_all.h"

namespace {

std::vector<std::string> g_argv;  // the run's command line

bool g_stdout_closed = false;
int g_stdout_errno = 0;  // the first write error seen on standard output

// Flushes standard output and keeps the reason of the first failure.
void flush_stdout() {
    if (std::fflush(stdout) != 0 && g_stdout_errno == 0) g_stdout_errno = errno ? errno : EIO;
}

// The one line a failed write of the report gives; 1 where the run would have been a success.
int write_failure(int status, int err) {
    std::fprintf(stderr, "morrowkeep-service: write error on standard output%s%s\n", err ? ": " : "",
                 err ? std::strerror(err) : "");
    return status == service_exit::kExitOk ? service_exit::kExitFailed : status;
}

// Where the library's texts go: the hook below sends them to standard output for people, to
// standard error beside a JSON document, or nowhere. Never into a string: a result is a value the
// library returns, not a text to read back.
enum class Sink { Stdout, Stderr, Drop };
std::mutex g_sink_lock;  // the erase library's waiting thread prints too
Sink g_sink = Sink::Stdout;

void library_hook(OutputLevel, const char* text, size_t length, void*) {
    std::lock_guard<std::mutex> hold(g_sink_lock);
    switch (g_sink) {
        case Sink::Stdout:
            if (std::fwrite(text, 1, length, stdout) != length && g_stdout_errno == 0)
                g_stdout_errno = errno ? errno : EIO;
            break;
        case Sink::Stderr: write_all(2, std::string(text, length)); break;
        case Sink::Drop: break;
    }
}

// Sends the library's texts to `sink` until the object goes.
class SinkFor {
public:
    explicit SinkFor(Sink sink) {
        out_flush();
        std::lock_guard<std::mutex> hold(g_sink_lock);
        saved_ = g_sink;
        g_sink = sink;
    }
    ~SinkFor() {
        std::lock_guard<std::mutex> hold(g_sink_lock);
        g_sink = saved_;
    }

private:
    Sink saved_;
};

}  // namespace

Output::Output(bool json, const std::string& command) {
    doc_ = nlohmann::json::object();
    doc_["command"] = command;
    doc_["messages"] = nlohmann::json::array();
    json_ = json;
    // Standard output carries the document alone in JSON mode: the library's texts go to
    // standard error then.
    {
        std::lock_guard<std::mutex> hold(g_sink_lock);
        g_sink = json ? Sink::Stderr : Sink::Stdout;
    }
    set_output_hook(library_hook, nullptr);
}

Output::~Output() { set_output_hook(nullptr, nullptr); }

void Output::text(const char* format, ...) {
    if (json()) return;
    va_list args;
    va_start(args, format);
    if (std::vprintf(format, args) < 0 && g_stdout_errno == 0) g_stdout_errno = errno ? errno : EIO;
    va_end(args);
}

void Output::error(const std::string& message) {
    flush_stdout();
    std::fprintf(stderr, "morrowkeep-service: %s\n", message.c_str());
    if (!doc_.contains("error")) doc_["error"] = message;
    doc_["messages"].push_back(message_json(message, "error"));
}

void Output::warn(const std::string& message) {
    flush_stdout();
    std::fprintf(stderr, "morrowkeep-service: warning: %s\n", message.c_str());
    doc_["warnings"].push_back(message);
    doc_["messages"].push_back(message_json(message, "warning"));
}

void Output::inform(const std::string& message) { doc_["messages"].push_back(message_json(message, "information")); }

int Output::finish(int status) {
    if (json_) {
        nlohmann::json out = doc_;
        out["json_format_version"] = kJsonFormatVersion;
        out["exit_status"] = status;
        out["morrowkeep_version"] = version_json();
        print_stdout(json_text(out) + "\n");
    }
    status = end_standard_output(status);
    return at_finish_ ? at_finish_(status) : status;
}

void set_invocation(int argc, char** argv) {
    g_argv.clear();
    for (int i = 0; i < argc; ++i) g_argv.push_back(argv[i] ? argv[i] : "");
}

nlohmann::json version_json() { return {{"version", MK_PROJECT_VERSION}, {"argv", g_argv}}; }

nlohmann::json message_json(const std::string& text, const char* severity) {
    return {{"string", text}, {"severity", severity}};
}

void open_standard_descriptors() {
    g_stdout_closed = false;
    g_stdout_errno = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower standard descriptors are open by now, so this open takes `fd` itself.
        ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (fd == 1) g_stdout_closed = true;
    }
}

void print_stdout(const std::string& text) {
    flush_stdout();
    if (!write_all(1, text) && g_stdout_errno == 0) g_stdout_errno = errno;
}

int end_standard_output(int status) {
    flush_stdout();
    if (g_stdout_errno == 0 && std::ferror(stdout)) g_stdout_errno = EIO;
    if (g_stdout_closed) g_stdout_errno = EBADF;
    if (g_stdout_errno == 0) return status;
    int err = g_stdout_errno;
    g_stdout_errno = 0;
    std::clearerr(stdout);
    return write_failure(status, err);
}

bool standard_output_failing() {
    flush_stdout();
    return g_stdout_closed || g_stdout_errno != 0 || std::ferror(stdout);
}

std::string json_text(const nlohmann::json& doc, int indent) {
    return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void quietly(const std::function<void()>& body) {
    SinkFor drop(Sink::Drop);
    body();
}
