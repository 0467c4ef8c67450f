#include "service/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "service/exit_status.h"

namespace {

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Points standard output at `fd` until the object goes.
class StdoutTo {
public:
    explicit StdoutTo(int fd) {
        std::fflush(stdout);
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
        std::fflush(stdout);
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
    std::vprintf(format, args);
    va_end(args);
}

void Output::error(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "morrowkeep-service: %s\n", message.c_str());
    if (!doc_.contains("error")) doc_["error"] = message;
}

void Output::warn(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "morrowkeep-service: warning: %s\n", message.c_str());
    doc_["warnings"].push_back(message);
}

int Output::finish(int status) {
    std::fflush(stdout);
    if (json_fd_ >= 0) {
        nlohmann::json out = doc_;
        out["json_format_version"] = kJsonFormatVersion;
        out["exit_status"] = status;
        write_all(json_fd_, json_text(out) + "\n");
    }
    return status;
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
