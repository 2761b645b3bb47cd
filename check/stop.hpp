// The place where brv's pass stops, and how to write the code there.
#pragma once

#include <cstdint>
#include <span>

#include "brevimo/verdict.hpp"

namespace brv {

// The place where the pass stopped with Internal error 1, at `stop` (the
// offset of its last step), with the "return" that caused it.
Place stopPlace(std::span<const unsigned char> input, std::uint64_t stop);

}  // namespace brv
