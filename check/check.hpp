// The checker: runs the compactor over a script or page in memory and
// compares the input and the output as JavaScript, token by token, to find
// every place where the compacted code would stop, break or mean something
// else, and how to write that code so that it survives.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact/compact.hpp"

namespace brv {

// What went wrong at a place. ORDER: kindName() in check.cpp follows it.
enum class PlaceKind : unsigned char {
    Stop,                  // the run stops with "Internal error 1" after a "return"
    WordsJoined,           // the blank between two words is dropped: "a in b" gives "ainb"
    WordSplit,             // a blank is put inside a word: "elsewhere" gives "else where"
    StatementEndLost,      // "};" and a line break give "}": two statements run together
    SemicolonToLineBreak,  // "a;" and a line "(b)" give "a" and "(b)": a call
    LiteralMisread,        // a regular expression, template or literal read wrongly
    ScriptTypeChanged,     // a script block that is not JavaScript was compacted
    EndTagLost,            // "</script>" after "//" on its line is dropped with the comment
    PageTextChanged,       // the page text outside the script blocks changed
    CodeChanged,           // the code changed in some other way
};

struct Place {
    PlaceKind kind;
    std::uint64_t offset;    // in the input
    std::uint64_t line;      // 1-based
    std::uint64_t column;    // 1-based, in bytes
    std::string message;     // one line, after "error: "
    std::string input;       // a short snippet of the input there
    std::string output;      // and of the output; empty when there is none
    std::string rewrite;     // how to write it so that it survives, checked; empty when unknown
    bool throwsOff = false;  // brv reads the code after it wrongly (a literal that runs on): what
                             // else changes after it is taken to follow from it
};

enum class CheckEnd : unsigned char {
    Checked,      // the places, if any, are in the verdict
    TooLarge,     // the parser counts bytes in 32 bits
    OutOfMemory,  // the compactor's output could not grow
};

struct Verdict {
    CheckEnd end = CheckEnd::Checked;
    std::vector<Place> places;  // in the order of their offsets
};

// The starting mode brv takes for a file of this name.
ScanMode startModeFor(std::string_view fileName);

// Checks one whole input, as brv would compact it from `start`, on up to
// `threads` threads (0: one per core; fewer where memory would run short).
// The verdict is the same for any number of threads.
Verdict checkText(std::span<const unsigned char> input, ScanMode start, unsigned threads = 0);

// A place in the compiler's convention: "NAME:LINE:COL: error: MESSAGE",
// then the snippets and the rewrite, each on an indented line.
std::string formatPlace(std::string_view fileName, const Place& place);

// A short name for the kind, as tests and tools print it.
std::string_view kindName(PlaceKind kind);

// The file's last line: "NAME: safe", "NAME: 1 place" or "NAME: N places".
std::string formatSummary(std::string_view fileName, std::size_t placeCount);

}  // namespace brv
