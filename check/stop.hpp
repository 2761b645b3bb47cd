// The places where brv's pass stops, how to write the code there, and the
// input as it is checked on after each stop: with that rewrite made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brevimo/pass.hpp"
#include "brevimo/verdict.hpp"
#include "check/text.hpp"

namespace brv {

// The input with the rewrites of the stops so far made in it, and the way
// back from offsets in that text to offsets in the input, so that every
// place is reported where the user's file has it.
class StopsRewritten {
public:
    explicit StopsRewritten(std::span<const unsigned char> input) : input_(input), inputLines_(input) {}

    std::span<const unsigned char> input() const { return input_; }
    // The text to check: the input until the first edit is made.
    std::span<const unsigned char> text() const;
    bool edited() const { return !edits_.empty(); }

    // Makes the replacement, given in the text's offsets; false, changing
    // nothing, where it would touch an earlier one.
    bool make(const Fix& fix);

    // The input's offset for an offset in the text; inside a replacement,
    // the start of what it replaced.
    std::uint64_t inputOffset(std::uint64_t at) const;

    // Whether bytes [from, to) of the text (an insertion, for from == to)
    // are clear of every replacement, and so stand as they are in the input.
    bool untouched(std::uint64_t from, std::uint64_t to) const;

    // A place found in the text, moved to the input's offsets: its fixes
    // kept where they lie in untouched text, its snippet taken again from
    // the input.
    void moveToInput(Place& place) const;

    // "LINE:COL" in the input of an offset in the text.
    std::string inputLineAndColumn(std::uint64_t at) const { return inputLines_.lineAndColumn(inputOffset(at)); }

private:
    struct Edit {
        std::uint64_t textFrom, textTo;    // what it wrote, in the text
        std::uint64_t inputFrom, inputTo;  // what it replaced, in the input
    };
    std::span<const unsigned char> input_;
    std::vector<unsigned char> text_;  // once edited
    std::vector<Edit> edits_;          // in the order of their offsets
    mutable LineCounter inputLines_;   // the stops are asked for in order
};

// The place where the pass over `edits.text()` stopped with Internal error
// 1, at `stop` (the offset of its last step, in the text), with the "return"
// that caused it, in the input's offsets; the rewrite the check goes on
// with (made in the text, whether or not it is offered as a fix); and where
// the line of that "return" starts in the text, up to which the code can
// be checked without it.
//
// Whether the "return" is code (not text in a template, regular expression,
// string or comment) decides only whether the place is offered its rewrite,
// not how the check goes on; it takes a parse of some kilobytes, so it is
// read later, for many stops at once on the threads, from a copy of the
// lines it is read on (`returnToRead`): the place's rewrite, note and fixes
// hold only where that word is code.
struct WordToRead {
    std::vector<unsigned char> lines;
    std::uint32_t begin = 0;  // the word, in `lines`
    std::uint32_t end = 0;
};
struct StopFound {
    Place place;
    std::optional<Fix> goOnWith;
    std::uint64_t lineStart = 0;
    std::optional<WordToRead> returnToRead;
};

// Whether the word reads as code, as a token of its lines.
bool readsAsCode(const WordToRead& word);
// A rename's or a "var"'s fix takes the tokens of the whole text, which
// changes with each stop rewritten: `wholeParsesLeft` says how many more
// times that may be done in this check; past it, such a stop gets its
// rewrite but no fix (a later round of --fix gets a new count).
StopFound stopPlace(const StopsRewritten& edits, std::uint64_t stop, ScanMode mode, unsigned& wholeParsesLeft);

}  // namespace brv
