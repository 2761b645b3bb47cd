// Where a pass starts and how it ends.
#pragma once

#include <cstdint>
#include <string_view>

namespace brv {

enum class ScanMode : unsigned char {
    Markup,    // page text outside script blocks: copied unchanged
    Code,      // script code: compacted
    Enclosed,  // inside a comment (dropped) or a quoted literal (copied)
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
// The mode brv starts in for a file of this name: a name that ends in ".js"
// (exactly, lower case) is a script, all code; any other is a page.
ScanMode startModeFor(std::string_view fileName);

struct PassResult {
    PassEnd end = PassEnd::Finished;
    std::uint64_t offset = 0;

    constexpr operator PassEnd() const { return end; }
};

}  // namespace brv
