// The checker: runs the compactor over a script or page in memory and
// compares the input and the output as JavaScript, token by token, to find
// every place where the compacted code would stop, break or mean something
// else, and how to write that code so that it survives.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "brevimo/compact.hpp"
#include "brevimo/verdict.hpp"

namespace brv {

// Checks one whole input, as brv would compact it from `start`.
Verdict checkText(std::span<const unsigned char> input, ScanMode start);

// A place in the compiler's convention: "NAME:LINE:COL: error: MESSAGE",
// then the snippets and the rewrite, each on an indented line.
std::string formatPlace(std::string_view fileName, const Place& place);

// A short name for the kind, as tests and tools print it.
std::string_view kindName(PlaceKind kind);

// The file's last line: "NAME: safe", "NAME: 1 place" or "NAME: N places".
std::string formatSummary(std::string_view fileName, std::size_t placeCount);

}  // namespace brv
