// From differing stretches of tokens to places: the kind of each, its
// message, snippets and, where one is known, a rewrite that survives brv.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/verdict.hpp"
#include "check/align.hpp"
#include "check/tokens.hpp"

namespace brv {

// One piece of JavaScript as it was and as brv wrote it: a whole script, or
// one script block of a page. Both Codes' texts are the whole input and output.
struct Piece {
    Code in;
    Code out;
};

enum class Rewrites : unsigned char { Find, Skip };

// A way to write the code at a place: [from, to) of the input replaced by
// `with`, to be checked on the lines around [first, last).
struct Candidate {
    std::uint64_t from, to;
    std::string with;
    std::uint64_t first, last;
    std::string_view note;  // said after the rewrite, if it is the one
};

// The rewrites to try for the place of this kind at this offset, in order.
// They are checked once all places are known: after a literal that throws
// brv off, rewriting the code is not what helps.
struct PendingRewrite {
    PlaceKind kind;
    std::uint64_t offset;
    std::vector<Candidate> candidates;
};

// Tokens both sides, lines them up and adds a place for each stretch that is
// not only the parser's error recovery; with Rewrites::Find, the rewrites to
// try for them go to `pending`.
ParseEnd comparePiece(const Piece& piece, std::vector<Place>& places, Rewrites rewrites,
                      std::vector<PendingRewrite>* pending = nullptr);

// The two halves of comparePiece, for callers that parse the sides apart:
// whether the piece came out byte for byte, and the explaining of the two
// sides' tokens.
bool sameBytes(const Piece& piece);
void explainTokens(const Piece& piece, std::span<const Token> in, std::span<const Token> out,
                   std::vector<Place>& places, Rewrites rewrites, std::vector<PendingRewrite>* pending);

// The first of the candidates that survives brv, as the input's line
// rewritten with it and its note; empty if none does.
std::string firstSurviving(std::span<const unsigned char> input, const std::vector<Candidate>& candidates);

// All that firstSurviving's answer depends on, as text: candidates with the
// same key get the same answer (code repeats, and so do its places).
std::string survivalKey(std::span<const unsigned char> input, const std::vector<Candidate>& candidates);

// The place where the pass stopped with Internal error 1, at `stop` (the
// offset of its last step), with the "return" that caused it.
Place stopPlace(std::span<const unsigned char> input, std::uint64_t stop);

// A snippet of `text` around `offset`: the rest of its line, or of the next
// line when the offset ends one, at most a few dozen bytes, with control
// bytes written as escapes.
std::string snippetAt(std::span<const unsigned char> text, std::uint64_t offset);

// Whether `code`, as a script, comes through brv with the same tokens and
// with no more parse errors than `than` has.
bool survives(std::string_view code, std::string_view than);

std::span<const unsigned char> bytesOf(std::string_view text);

}  // namespace brv
