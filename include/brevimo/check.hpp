// The checker: runs the compactor over a script or page in memory and
// compares the input and the output as JavaScript, token by token, to find
// every place where the compacted code would stop, break or mean something
// else, and how to write that code so that it survives.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/compact.hpp"
#include "brevimo/verdict.hpp"

namespace brv {

// Checks one whole input, as brv would compact it from `start`, on up to
// `threads` threads (0: one per core; fewer where memory would run short).
// The verdict is the same for any number of threads.
Verdict checkText(std::span<const unsigned char> input, ScanMode start, unsigned threads = 0);

// The input with the fixes of its places made, round after round: a round
// makes the fixes of every place whose fixes neither overlap nor touch
// those of another taken before it, and the next round checks the text
// again, until it is safe or no place left has a fix. Each fix keeps what
// the code means and was checked on its lines before it was offered; a
// round after which the text parses worse than the input is not taken.
struct FixedText {
    std::vector<unsigned char> text;  // as fixed; the input when nothing was fixed
    std::size_t fixedCount = 0;       // places whose fixes were made
    Verdict verdict;                  // of the fixed text: the places left, at its lines and columns
};
// Its checks run on `threads` threads, as checkText's.
FixedText fixText(std::span<const unsigned char> input, ScanMode start, unsigned threads = 0);

// A unified diff from `before` to `after`, both named `fileName` in its
// headers, as "patch -p0" and "git apply -p0" take it; empty when they are
// the same.
std::string unifiedDiff(std::string_view fileName, std::span<const unsigned char> before,
                        std::span<const unsigned char> after);

// A place in the compiler's convention: "NAME:LINE:COL: error: MESSAGE",
// then the snippets and the rewrite, each on an indented line.
std::string formatPlace(std::string_view fileName, const Place& place);

// A short name for the kind, as tests and tools print it.
std::string_view kindName(PlaceKind kind);

// The file's last line: "NAME: safe", "NAME: 1 place" or "NAME: N places".
std::string formatSummary(std::string_view fileName, std::size_t placeCount);

// The file's last line after fixing: "NAME: fixed N places, M left" or
// "NAME: fixed N places, safe".
std::string formatFixSummary(std::string_view fileName, std::size_t fixedCount, std::size_t placeCount);

}  // namespace brv
