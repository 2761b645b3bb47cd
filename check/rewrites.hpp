// Rewrites: ways to write the code at a place so that it survives brv, and
// the checks that they do (each is run through the compactor and compared
// like any other code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/verdict.hpp"
#include "check/candidate.hpp"
#include "check/rename.hpp"

namespace brv {

// A rewrite of [from, to) of `text` to `with`, if the lines around
// [first, last) come through brv with it (on a line over longLine bytes,
// minified code, or where the lines fail for places of their own,
// [first, last) alone, which is to cover whole tokens): the code to write,
// which is the rewritten line, or of a line too long to show, the
// replacement with where it goes; empty if it does not survive. A rename is
// made at every use of the name on the lines checked.
struct Rewritten {
    std::string code;
    std::string where;  // "in place of ... (columns A to B of its line)", for a replacement alone
};
Rewritten rewriteLines(std::span<const unsigned char> text, std::uint64_t from, std::uint64_t to, std::string_view with,
                       std::uint64_t first, std::uint64_t last, Meaning meaning = Meaning::Kept);


// The first of the candidates that survives brv: which one, the code to
// write and what to say with it; none and an empty line if none does.
struct Surviving {
    std::size_t candidate = SIZE_MAX;
    std::string line;
    std::string note;
};
Surviving firstSurviving(std::span<const unsigned char> input, const std::vector<Candidate>& candidates);

// The fixes of a surviving candidate in `whole` (the text it is in): its
// replacement, if it keeps what the code means; for a rename, the name
// renamed at every use of its binding, where the tokens show them all;
// none otherwise.
std::vector<Fix> fixesOf(const Candidate& candidate, WholeText& whole);

// All that firstSurviving's answer depends on, as text: candidates with the
// same key get the same answer (code repeats, and so do its places).
std::string survivalKey(std::span<const unsigned char> input, const std::vector<Candidate>& candidates);

// Whether `code`, as a script, comes through brv with the same tokens and
// with no more parse errors than `than` has.
bool survives(std::string_view code, std::string_view than);

}  // namespace brv
