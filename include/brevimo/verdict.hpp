// What the checker finds: the places where the compacted code would stop,
// break or mean something else, each with how to write that code so that
// it survives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brv {

// What went wrong at a place. ORDER: kindNames in check.cpp follows it, and
// CodeChanged stays last (the compiler holds both).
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

// A checked rewrite in the input: the bytes [from, to) replaced by `with`.
struct Fix {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::string with;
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
    std::uint64_t endOffset = 0;               // end of the input stretch the place covers (exclusive);
                                               // the offset for a point
    std::uint64_t endLine = 0, endColumn = 0;  // 1-based, like line and column
    std::string note = {};                     // shown on a line of its own, "note: ...", after the rewrite
    std::vector<Fix> fixes = {};               // the checked rewrite as replacements of the input, each
                                               // keeping what the code means; empty when there is none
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

}  // namespace brv
