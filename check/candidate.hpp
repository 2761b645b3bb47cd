// The rewrites the explainer offers for a place, before any is checked:
// what each replaces, with what, and whether it keeps the meaning by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/verdict.hpp"
#include "check/tokens.hpp"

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

// A regular expression literal ("/a\"b/g") as the same expression brv reads
// right: new RegExp("a\x22b", "g"); empty if it is no such literal.
std::string newRegExpFor(std::string_view literal);

// The token that closes the "(", "[" or "{" at tokens[k], and the one that
// opens the ")", "]" or "}" at tokens[k], brackets of its kind counted;
// SIZE_MAX where there is none.
std::size_t closerOf(std::span<const unsigned char> text, std::span<const Token> tokens, std::size_t k);
std::size_t openerOf(std::span<const unsigned char> text, std::span<const Token> tokens, std::size_t k);

// Where the unary operand that starts at tokens[k] ends, as an index past
// its last token: its prefix operators, a name, literal or bracketed group,
// and the members, indexes and calls after it; 0 where it is none of these
// (a function, "new", a tagged template, an optional chain, a postfix step).
// It binds tighter than any operator after it, so brackets round it alone
// mean the same.
std::size_t operandEnd(std::span<const unsigned char> text, std::span<const Token> tokens, std::size_t k);

}  // namespace brv
