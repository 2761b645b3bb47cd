// From differing stretches of tokens to places: the kind of each, its
// message and snippets, and the rewrites to try for it (check/rewrites.cpp
// builds those and checks them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "brevimo/verdict.hpp"
#include "check/align.hpp"
#include "check/candidate.hpp"
#include "check/text.hpp"
#include "check/tokens.hpp"

namespace brv {

// One piece of JavaScript as it was and as brv wrote it: a whole script, or
// one script block of a page. Both Codes' texts are the whole input and output.
struct Piece {
    Code in;
    Code out;
};

enum class Rewrites : unsigned char { Find, Skip };

// Tokens both sides, lines them up and adds a place for each stretch that is
// not only the parser's error recovery; with Rewrites::Find, the rewrites to
// try for them go to `pending`.
ParseEnd comparePiece(const Piece& piece, std::vector<Place>& places, Rewrites rewrites,
                      std::vector<PendingRewrite>* pending = nullptr);

// The two halves of comparePiece, for callers that parse the sides apart:
// whether the piece came out byte for byte, and the explaining of the two
// sides' tokens.
// Words joined that no rewrite can part: a label after "break" or
// "continue", ES module syntax ("import", "export", "as") and "class ...
// extends". Each such construct is told once for the file, at its first
// place, which says that brv cannot compact it and how many more there are;
// the others are dropped. `places` are in the order of their offsets.
void tellUncompactableOnce(std::span<const unsigned char> input, std::vector<Place>& places);

bool sameBytes(const Piece& piece);
void explainTokens(const Piece& piece, std::span<const Token> in, std::span<const Token> out,
                   std::vector<Place>& places, Rewrites rewrites, std::vector<PendingRewrite>* pending);

// Explains the stretches of one piece, one at a time, in order: what kind
// of place each is, and which rewrites to try for it.
class Explainer {
public:
    Explainer(const Piece& piece, std::span<const Token> in, std::span<const Token> out, Rewrites rewrites,
              std::vector<Place>& places, std::vector<PendingRewrite>* pending)
        : p_(piece), in_(in), out_(out), rewrites_(rewrites), places_(places), pending_(pending) {
        for (std::size_t i = 0; i < in_.size(); ++i)
            if (misreadsForSure(in_[i])) risky_.push_back(i);
    }

    void explain(const Stretch& s);

private:
    std::string_view inText(const Token& t) const { return viewOf(p_.in.text, t.start, t.end); }
    std::string_view outText(const Token& t) const { return viewOf(p_.out.text, t.start, t.end); }
    std::uint32_t inGap(std::size_t i) const { return i > 0 ? in_[i - 1].end : p_.in.begin; }
    std::uint32_t outGap(std::size_t j) const { return j > 0 ? out_[j - 1].end : p_.out.begin; }
    std::uint32_t inAt(const Stretch& s) const { return s.inBegin < s.inEnd ? in_[s.inBegin].start : inGap(s.inBegin); }
    std::uint32_t outAt(const Stretch& s) const {
        return s.outBegin < s.outEnd ? out_[s.outBegin].start : outGap(s.outBegin);
    }

    bool misreadsForSure(const Token& t) const;
    bool mayBeMisread(const Token& t) const { return t.kind == TokenKind::Regex || t.kind == TokenKind::TemplateText || misreadsForSure(t); }
    bool commentEndMissed(const Stretch& s);
    bool emptyBodyLost(const Stretch& s);
    std::string_view controlBefore(std::size_t i) const;
    bool lostEnd(const Stretch& s);
    bool leadingEndLost(const Stretch& s);
    void reportLostEnd(std::size_t i, std::uint32_t gap);
    void bodyInBraces(std::size_t start, std::size_t i, std::uint64_t last);
    std::size_t statementStart(std::size_t i) const;
    bool endsAndWords(const Stretch& s);
    bool extraEnd(const Stretch& s);
    bool joinedOrSplit(const Stretch& s);
    bool joinedBeforeAReadAgain(const Stretch& s);
    bool misread(const Stretch& s);
    void changed(const Stretch& s);

    // Adds a place, with the rewrites tried for it since the last one.
    void add(PlaceKind kind, std::uint64_t inOffset, std::uint64_t outOffset, std::string message) {
        std::vector<Candidate> candidates = std::move(candidates_);
        candidates_.clear();
        // One place for one cause: a literal may explain many stretches.
        if (!added_.insert(inOffset * 16 + static_cast<std::uint64_t>(kind)).second) return;
        places_.push_back({kind, inOffset, 0, 0, std::move(message), snippetAt(p_.in.text, inOffset),
                           snippetAt(p_.out.text, outOffset), {}});
        places_.back().endOffset = std::max(inOffset, stretchEnd_);
        if (pending_ != nullptr && !candidates.empty()) pending_->push_back({kind, inOffset, std::move(candidates)});
    }

    // A rewrite of [from, to) of the input to `with`, to be tried on the
    // lines around [first, last) for the next place added.
    void tryRewrite(std::uint64_t from, std::uint64_t to, std::string with, std::uint64_t first, std::uint64_t last,
                    std::string_view note = {}, Meaning meaning = Meaning::Kept) {
        if (rewrites_ == Rewrites::Find) candidates_.push_back({from, to, std::move(with), first, last, note, meaning});
    }

    void literalRewrite(std::size_t i);
    void templateRewrite(std::size_t i);
    void joinedRewrite(const Stretch& s);
    void signsRewrite(const Stretch& s);
    void lineBreakRewrite(std::size_t first, std::size_t end);
    std::size_t chainStart(std::size_t i) const;
    std::size_t controlChainStart(std::size_t i) const;

    const Piece& p_;
    std::span<const Token> in_;
    std::span<const Token> out_;
    Rewrites rewrites_;
    std::vector<Place>& places_;
    std::vector<std::size_t> risky_;  // input tokens brv misreads whatever surrounds them
    std::vector<PendingRewrite>* pending_;
    std::vector<Candidate> candidates_;  // for the next place added
    std::unordered_set<std::uint64_t> added_;  // offset and kind of each place added
    std::uint64_t stretchEnd_ = 0;  // where the input side of the stretch being explained ends
};

}  // namespace brv
