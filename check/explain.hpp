// From differing stretches of tokens to places: the kind of each, its
// message and snippets, and the rewrites to try for it (check/rewrites.cpp
// builds those and checks them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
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
    // brv's pass enters the piece inside a literal or comment, or waiting
    // on a keyword, from the code before it: the piece's output is not what
    // brv makes of it alone, and what differs may come from before it.
    bool enteredOff = false;
    // The piece begins where the text only looks like a statement's start
    // (on a line, after a ";" or "}"; or where brv's pass is off): it may be
    // inside a literal of the code (a template holding code, which brv
    // reads as code), which only the piece before it, parsed, tells.
    bool startToCheck = false;
};

// What the pieces of one script tell each other. A piece that brv enters
// off (enteredOff) differs where no literal of its own explains it; the
// script read whole would put such a stretch down to the last literal
// before it that brv misreads for sure, however far back, and so the
// pieces are joined up in order once all are explained.
struct AcrossPieces {
    // A stretch of the piece that no literal in it explains.
    struct Owed {
        std::uint64_t outOffset = 0;  // where it stands in the output
        std::uint64_t end = 0;        // where its input ends
        // What it is where no such literal comes before it.
        std::vector<Place> otherwise;
        std::vector<PendingRewrite> otherwisePending;
    };
    std::vector<Owed> owed;
    // The place the piece's last literal that brv misreads for sure gets
    // where a later piece owes a stretch to it (its output is that
    // stretch's), and the rewrites to try for it; no place if it has none.
    std::optional<Place> lastMisread;
    std::vector<Candidate> lastMisreadCandidates;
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
// With `across`, what a piece that brv enters off owes to the pieces
// before it goes there, with its own last literal that brv misreads.
void explainTokens(const Piece& piece, std::span<const Token> in, std::span<const Token> out,
                   std::vector<Place>& places, Rewrites rewrites, std::vector<PendingRewrite>* pending,
                   AcrossPieces* across = nullptr);

// Explains the stretches of one piece, one at a time, in order: what kind
// of place each is, and which rewrites to try for it.
class Explainer {
public:
    Explainer(const Piece& piece, std::span<const Token> in, std::span<const Token> out, Rewrites rewrites,
              std::vector<Place>& places, std::vector<PendingRewrite>* pending, AcrossPieces* across = nullptr)
        : p_(piece), in_(in), out_(out), rewrites_(rewrites), places_(&places), pending_(pending), across_(across) {
        for (std::size_t i = 0; i < in_.size(); ++i)
            if (misreadsForSure(in_[i])) risky_.push_back(i);
    }

    void explain(const Stretch& s);
    // Once every stretch is explained: the place of the piece's last
    // literal that brv misreads for sure, for the pieces after it.
    void tellLastMisread();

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
    void reportMisread(std::size_t literal, std::uint64_t outOffset);

    // While one lives, places and the rewrites to try for them go to these,
    // not where they went before (a stretch a piece may owe, AcrossPieces).
    struct PlacesAside {
        PlacesAside(Explainer& e, std::vector<Place>& places, std::vector<PendingRewrite>* pending)
            : e_(e), places_(e.places_), pending_(e.pending_) {
            e.places_ = &places;
            e.pending_ = pending;
        }
        ~PlacesAside() {
            e_.places_ = places_;
            e_.pending_ = pending_;
        }
        PlacesAside(const PlacesAside&) = delete;
        PlacesAside& operator=(const PlacesAside&) = delete;
        Explainer& e_;
        std::vector<Place>* places_;
        std::vector<PendingRewrite>* pending_;
    };
    void changed(const Stretch& s);

    // Adds a place, with the rewrites tried for it since the last one.
    void add(PlaceKind kind, std::uint64_t inOffset, std::uint64_t outOffset, std::string message) {
        std::vector<Candidate> candidates = std::move(candidates_);
        candidates_.clear();
        // One place for one cause: a literal may explain many stretches.
        if (!added_.insert(inOffset * 16 + static_cast<std::uint64_t>(kind)).second) return;
        places_->push_back({kind, inOffset, 0, 0, std::move(message), snippetAt(p_.in.text, inOffset),
                            snippetAt(p_.out.text, outOffset), {}});
        places_->back().endOffset = std::max(inOffset, stretchEnd_);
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
    std::vector<Place>* places_;  // where places go: the piece's, or a stretch's it may owe (AcrossPieces)
    std::vector<std::size_t> risky_;  // input tokens brv misreads whatever surrounds them
    std::vector<PendingRewrite>* pending_;
    AcrossPieces* across_;
    std::vector<Candidate> candidates_;  // for the next place added
    std::unordered_set<std::uint64_t> added_;  // offset and kind of each place added
    std::uint64_t stretchEnd_ = 0;  // where the input side of the stretch being explained ends
};

}  // namespace brv
