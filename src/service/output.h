// Output of one run: text for people on standard output, or one JSON document. Errors always go
// to standard error. The run's Output installs the library's output hook: in JSON mode what the
// library prints (progress, bars) goes to standard error, so that standard output carries the
// document alone.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class Output {
public:
    Output(bool json, const std::string& command);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool json() const { return json_; }
    // A line for people; nothing in JSON mode.
    void text(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "morrowkeep-service: MESSAGE" on standard error; also the document's "error" (the first
    // one) and an entry of its "messages".
    void error(const std::string& message);
    // A note on standard error that is not a failure (warnings); also in "messages".
    void warn(const std::string& message);
    // A note for the document's "messages" alone: people see it in the text already.
    void inform(const std::string& message);
    nlohmann::json& doc() { return doc_; }
    // Ends the run: in JSON mode writes the document with the format version, `status`, the
    // program's version and argv, and the messages. A
    // failed write of the report or the document makes a status of 0 a 1, with one line on
    // standard error.
    int finish(int status);
    // Called by finish() once the report is written, with the run's status; returns the status
    // to end with (an erasure's record is put in place then).
    void at_finish(std::function<int(int)> last_step) { at_finish_ = std::move(last_step); }

private:
    bool json_ = false;
    nlohmann::json doc_;
    std::function<int(int)> at_finish_;
};

// The document as text. A string that is not UTF-8 (a drive's identity, a path) has U+FFFD in
// place of the bytes that are not, so the document stays valid JSON.
std::string json_text(const nlohmann::json& doc, int indent = 2);

// The command line the run was started with, for every document's "morrowkeep_version". Holds
// no secret: passwords come from files or the terminal, never from argv.
void set_invocation(int argc, char** argv);
// {"version": ..., "argv": [...]}
nlohmann::json version_json();
// One entry of a document's "messages"; `severity` is "information", "warning" or "error".
nlohmann::json message_json(const std::string& text, const char* severity);

// Before anything is opened: a standard descriptor the caller closed gets /dev/null, so that no
// device opened later lands on it and receives the report. A closed standard output is a write
// error at the end of the run.
void open_standard_descriptors();
// Writes `text` on standard output at once, keeping the reason of a failure for the end.
void print_stdout(const std::string& text);
// Flushes standard output; on a write error (now or earlier) prints one line on standard error
// and returns 1 where `status` was 0.
int end_standard_output(int status);
// True when standard output was closed or a write to it failed (flushed first): the run's report
// is lost, whatever else it did.
bool standard_output_failing();

// Runs `body` with the library's texts going nowhere: for library calls whose lines are not part
// of a report (the NVMe channel's OK lines). Needs the run's Output.
void quietly(const std::function<void()>& body);
