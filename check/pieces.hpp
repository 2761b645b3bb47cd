// A script is compared in pieces of a bounded size, each parsed alone, so
// that only the trees of the pieces in hand are held. The fixes hold each
// stretch between the cuts of scriptCuts to its meaning, and check it in
// the check's pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace brv {

// Where the stretches of a script meet, in order, between statements where
// the text shows them (neither 0 nor the text's end).
std::vector<std::size_t> scriptCuts(std::span<const unsigned char> input);

// Where the check's pieces of a script meet, in order: scriptCuts, and
// more in long stretches of one-line code, where brv's pass is in code.
std::vector<std::size_t> pieceCuts(std::span<const unsigned char> input);

// The most memory a check of an input of this size may take: 40 times the
// input and 64 MiB.
constexpr std::size_t memoryBound(std::size_t inputSize) { return 40 * inputSize + (std::size_t{64} << 20); }

// The threads, 1 to `most`, that may each hold `perThread` bytes at once
// within the memory bound for an input of this size, past `held`.
inline std::size_t threadsWithin(std::size_t inputSize, std::size_t held, std::size_t perThread, std::size_t most) {
    const std::size_t room = memoryBound(inputSize);
    return std::clamp<std::size_t>(room > held ? (room - held) / perThread : 1, 1, most);
}

// What the memory bound for an input of this size leaves for trees: past
// the texts and their copies, and the process itself.
std::size_t pieceRoom(std::size_t inputSize);

// The threads that may each hold a piece's tree at once, of those asked
// for (0: one per core), within the memory bound for an input of this size.
std::size_t threadsFor(std::size_t inputSize, std::size_t asked);

}  // namespace brv
