// brv-check's reports for tools: one JSON object a line, or a SARIF 2.1.0
// log; and the text report in colour, as compilers show it on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/check.hpp"

namespace brv {

// A JSON string literal holding `text`; bytes that are not UTF-8 are
// written as U+FFFD.
std::string jsonString(std::string_view text);

// One line: the place as a JSON object (documented in brv-check.1).
std::string jsonPlace(std::string_view fileName, const Place& place);

// One line: the file's summary as a JSON object; `fixed` is the number of
// places fixed, or -1 where nothing was to be fixed.
std::string jsonSummary(std::string_view fileName, std::size_t placeCount, long fixed);

// One line: a warning about the file as a JSON object.
std::string jsonWarning(std::string_view fileName, std::string_view message);

// A SARIF 2.1.0 log of one run over the files, each with its places.
class SarifLog {
public:
    void add(std::string_view fileName, const std::vector<Place>& places);
    std::string text() const;

private:
    std::string results_;  // the results so far, joined by commas
};

// The text report of a place, as formatPlace gives it, with the compilers'
// colours and a caret line under the place in the input snippet at
// `caret` (no caret line where caret is npos).
std::string colouredPlace(std::string_view fileName, const Place& place, std::size_t caret, bool colour);

// A warning line in the compiler's form, "NAME:1:1: warning: MESSAGE".
std::string warningLine(std::string_view fileName, std::string_view message, bool colour);

}  // namespace brv
