// The compactor: one forward pass over the bytes of a script or page that
// drops comments and the blanks and line breaks code does not need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "compact/output_text.hpp"
#include "compact/progress_writer.hpp"

namespace brv {

enum class ScanMode : unsigned char {
    Markup,    // page text outside script blocks: copied unchanged
    Code,      // script code: compacted
    Enclosed,  // inside a comment (dropped) or a quoted literal (copied)
};

// Everything the pass knows, in plain flags. All flags start clear.
struct ScanState {
    ScanMode mode = ScanMode::Markup;

    // Enclosed spans: exactly one is set while mode is Enclosed, none otherwise.
    bool inLineComment = false;   // "//" or "<!--" up to the line feed
    bool inBlockComment = false;  // "/*" up to "*/"
    bool inDoubleQuote = false;   // a literal opened by '"'
    bool inSingleQuote = false;   // a literal opened by '\''

    // Spacing flags. They survive comments, literals and script block ends.
    bool spaceAfterKeyword = false;  // set by a spaced keyword or "function":
                                     // the next blank or tab becomes one blank
    bool functionHead = false;       // set by "function": that blank survives only
                                     // before a name; cleared only by the blank rule
    bool afterElse = false;          // set by "else": the next token but "{" gets a blank
    bool afterReturn = false;        // set by "return": the next token's first byte
                                     // decides the blank, or stops the run

    std::uint64_t cursor = 0;  // offset of the next input byte to look at
};

// How a pass ends. Internal error 1 is reachable by input ("return -1");
// 2 and 3 are guards the rules never trigger. OutOfMemory: the output
// could not grow.
enum class PassEnd : unsigned char {
    Finished,
    InternalError1,
    InternalError2,
    InternalError3,
    OutOfMemory,
};

// How a pass ended, and where: `offset` is the offset of the step that
// ended it (for Internal error 1 the byte after "return" it stopped on, the
// last number of the progress text), or the input's length once finished.
// It converts to its PassEnd, so a result compares with one and can be
// switched on, as the PassEnd compactText returned before.
struct PassResult {
    PassEnd end = PassEnd::Finished;
    std::uint64_t offset = 0;

    constexpr operator PassEnd() const { return end; }
};

// Runs the pass over the whole input, starting in `start` mode, appending to
// `output` and printing a progress line (the offset and a carriage return)
// before every step through `progress`. It makes its own room in `output`
// and keeps its tables on the heap, so it runs on a thread with a small
// stack (64 KiB); calls on different threads with their own arguments do
// not meet. On anything but Finished the output is incomplete and must not
// be used.
PassResult compactText(std::span<const unsigned char> input, ScanMode start, OutputText& output,
                    ProgressWriter& progress);

}  // namespace brv
