/*
 * Walks two token streams by hash, with one index into each, and where they part searches for the
 * smallest skip after which they agree again, recording the skipped tokens as a Stretch.
 */
#include "check/align.hpp"

#include <algorithm>

namespace brv {
namespace {

// Tokens that must agree for the streams to count as in step again, and how
// far ahead (tokens skipped on both sides together) a match is looked for.
constexpr std::size_t agreeing = 4;
constexpr std::size_t reach = 768;

bool inStepAt(std::span<const Token> in, std::span<const Token> out, std::size_t i, std::size_t j) {
    for (std::size_t k = 0; k < agreeing; ++k) {
        const bool inDone = i + k >= in.size();
        const bool outDone = j + k >= out.size();
        // Both streams ending together counts as agreement, so a difference with fewer than four
        // tokens after it can still be closed; one stream ending alone does not count.
        if (inDone || outDone) return inDone && outDone;
        if (in[i + k].hash != out[j + k].hash) return false;
    }
    return true;
}

}  // namespace

std::vector<Stretch> alignTokens(std::span<const Token> in, std::span<const Token> out) {
    std::vector<Stretch> stretches;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < in.size() || j < out.size()) {
        if (i < in.size() && j < out.size() && in[i].hash == out[j].hash) {
            ++i;
            ++j;
            continue;
        }
        bool found = false;
        std::size_t skipIn = 0;
        std::size_t skipOut = 0;
        // Starting at 1 makes every match found move i or j on. With a b c d e against a c d e, i
        // = j = 1: x = 0, y = 1 fails on b and d, then x = 1, y = 0 agrees up to both ends and
        // gives {1, 2, 1, 1}.
        for (std::size_t total = 1; total <= reach && !found; ++total) {
            for (std::size_t x = 0; x <= total; ++x) {
                const std::size_t y = total - x;
                if (i + x > in.size() || j + y > out.size()) continue;
                if (inStepAt(in, out, i + x, j + y)) {
                    found = true;
                    skipIn = x;
                    skipOut = y;
                    break;
                }
            }
        }
        if (!found) {
            stretches.push_back({i, in.size(), j, out.size()});
            break;
        }
        stretches.push_back({i, i + skipIn, j, j + skipOut});
        i += skipIn;
        j += skipOut;
    }
    return stretches;
}

}  // namespace brv
