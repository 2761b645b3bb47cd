// Lining up two token streams: the stretches where they differ.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "check/tokens.hpp"

namespace brv {

// Tokens [inBegin, inEnd) of the input stand where [outBegin, outEnd) of the
// output stand; one side may be empty.
struct Stretch {
    std::size_t inBegin, inEnd;
    std::size_t outBegin, outEnd;
};

// The differing stretches, in order. After a difference the streams are
// taken up again at the nearest point where a few tokens agree on both
// sides (nearest by the tokens skipped on both together); when none is in
// reach, the rest of both is one stretch.
std::vector<Stretch> alignTokens(std::span<const Token> in, std::span<const Token> out);

}  // namespace brv
