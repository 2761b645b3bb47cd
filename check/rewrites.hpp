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
#include "check/rename.hpp"

namespace brv {

// Whether a rewrite means what the code it replaces means, whatever the
// rest of the program: only such a rewrite is applied by itself (--fix).
// A rename that covers one use, or "var" for "let", needs more than the
// lines it is checked on.
enum class Meaning : unsigned char {
    Kept,
    MayDiffer,
    Rename,  // one use of a name renamed: kept where every use of the binding is renamed with it
    VarForBlockScoped,  // "var" for "let" or "const": kept where the tokens show the two mean the same
};

// A way to write the code at a place: [from, to) of the input replaced by
// `with`, to be checked on the lines around [first, last).
struct Candidate {
    std::uint64_t from, to;
    std::string with;
    std::uint64_t first, last;
    std::string_view note;  // said on a line of its own after the rewrite, if it is the one
    Meaning meaning = Meaning::Kept;
};

// The rewrites to try for the place of this kind at this offset, in order.
// They are checked once all places are known: after a literal that throws
// brv off, rewriting the code is not what helps.
struct PendingRewrite {
    PlaceKind kind;
    std::uint64_t offset;
    std::vector<Candidate> candidates;
};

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

// A regular expression literal ("/a\"b/g") as the same expression brv reads
// right: new RegExp("a\x22b", "g"); empty if it is no such literal.
std::string newRegExpFor(std::string_view literal);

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
