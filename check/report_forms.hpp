// The forms a report takes: the compiler's text (plain, or for a terminal
// with a caret line under each place and colour), JSON lines for tools, and
// a SARIF 2.1.0 log for code scanning and editors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/verdict.hpp"

namespace brv {

enum class ReportForm : unsigned char {
    Text,   // formatPlace and formatSummary, as they are
    Json,   // one object a line: each place, then the file's summary
    Sarif,  // one SARIF log for the whole run
};

// How the text form is shown: on a terminal, each place gets its source
// line and a caret line under its column; colour only where wanted.
struct TextStyle {
    bool caret = false;
    bool colour = false;
};

// One run's report, written piece by piece as the files are checked: each
// call gives the text to print next. A SARIF log is one JSON document, so
// its head comes from start() and its tail from finish(); the other forms
// have neither.
class Report {
public:
    Report(ReportForm form, TextStyle style) : form_(form), style_(style) {}

    std::string start(std::string_view toolVersion) const;
    // The warning that brv takes a script-like name for a page.
    std::string pageNameWarning(std::string_view fileName);
    // The places of one file, `input` being its bytes.
    std::string places(std::string_view fileName, std::span<const unsigned char> input,
                       const std::vector<Place>& places);
    std::string summary(std::string_view fileName, std::size_t placeCount);
    // After --fix: how many places were fixed and how many are left.
    std::string fixSummary(std::string_view fileName, std::size_t fixedCount, std::size_t placeCount);
    // A file that could not be checked: told on standard error by the
    // caller, and kept here for the SARIF log's notifications.
    void trouble(std::string_view message);
    std::string finish();

private:
    ReportForm form_;
    TextStyle style_;
    bool anyResult_ = false;                 // a SARIF result was written: the next one takes a comma
    std::vector<std::string> troubles_ = {};  // the SARIF log's error notifications
    std::vector<std::string> fixes_ = {};     // and its notes of what --fix did
};

// A JSON string of any bytes: valid UTF-8 as it is, each byte that is not
// part of a valid UTF-8 sequence as U+FFFD, control characters, U+2028 and
// U+2029 as \u escapes.
std::string jsonString(std::string_view bytes);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view bytes);

}  // namespace brv
