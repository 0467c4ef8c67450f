#include "service/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "service/exit_status.h"
#include "service/write_all.h"

namespace {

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
    return status == kExitOk ? kExitFailed : status;
}

// Points standard output at `fd` until the object goes.
class StdoutTo {
public:
    explicit StdoutTo(int fd) {
        flush_stdout();
        saved_ = ::dup(1);
        ::dup2(fd, 1);
    }
    ~StdoutTo() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, 1);
            ::close(saved_);
        }
    }

private:
    int saved_ = -1;
};

}  // namespace

Output::Output(bool json, const std::string& command) {
    doc_ = nlohmann::json::object();
    doc_["command"] = command;
    if (json) {
        flush_stdout();
        json_fd_ = ::dup(1);
        ::dup2(2, 1);
    }
}

Output::~Output() {
    if (json_fd_ >= 0) {
        std::fflush(stdout);
        ::dup2(json_fd_, 1);
        ::close(json_fd_);
    }
}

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
}

void Output::warn(const std::string& message) {
    flush_stdout();
    std::fprintf(stderr, "morrowkeep-service: warning: %s\n", message.c_str());
    doc_["warnings"].push_back(message);
}

int Output::finish(int status) {
    if (json_fd_ < 0) return end_standard_output(status);
    // Standard output is standard error until the destructor: the document is the report.
    std::fflush(stdout);
    nlohmann::json out = doc_;
    out["json_format_version"] = kJsonFormatVersion;
    out["exit_status"] = status;
    if (!write_all(json_fd_, json_text(out) + "\n")) return write_failure(status, errno);
    if (g_stdout_closed) return write_failure(status, EBADF);
    return status;
}

void open_standard_descriptors() {
    g_stdout_closed = false;
    g_stdout_errno = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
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

std::string json_text(const nlohmann::json& doc, int indent) {
    return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void quietly(const std::function<void()>& body) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) {
        body();
        return;
    }
    {
        StdoutTo redirect(null);
        body();
    }
    ::close(null);
}

std::string captured(const std::function<void()>& body) {
    FILE* file = std::tmpfile();
    if (!file) {
        body();
        return "";
    }
    {
        StdoutTo redirect(fileno(file));
        body();
    }
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}
