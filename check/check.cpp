#include "brevimo/check.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "check/explain.hpp"
#include "check/page.hpp"
#include "check/pieces.hpp"
#include "check/rewrites.hpp"
#include "check/stop.hpp"
#include "check/threads.hpp"
#include "compact/pass_state.hpp"

namespace brv {
namespace {

// Scripts are compared in pieces of a bounded size, each parsed and
// explained on a thread of its own: a syntax tree takes some thirty bytes
// per byte of code (a few hundred on text that is not code), so only the
// trees of the pieces in hand are held, however long the input or its lines.
constexpr std::size_t pieceSize = std::size_t{1} << 17;
constexpr std::size_t longestPiece = 5 * pieceSize;

// The memory a thread holds while it checks rewrites (some 13 MiB on lines
// of "a = b", 30 MiB on minified code): fewer threads run where more would
// pass the bound (memoryBound).
constexpr std::size_t threadMemory = std::size_t{40} << 20;
// The same where every rewrite is on lines within longLine: each check
// parses those lines, a few KiB, and no window of a long line.
constexpr std::size_t shortLinesThreadMemory = std::size_t{16} << 20;

// The memory a thread holds while it compares a piece, for each byte of the
// piece's input and output: the tree of one side and the tokens of both;
// some 55 on lines of "a = b", 28 on the benchmark's script, as their trees
// write it. Until the first piece is done, this much is counted for each,
// and never less after.
constexpr std::size_t pieceBytesPerByte = 64;
// What the process holds besides: the program, the parsers, the stacks,
// and what the C library keeps that no piece is counted for (some 4 MiB on
// one thread, a little more on fifteen, and more where the threads' freed
// memory is kept: 16 MiB was too little).
constexpr std::size_t processMemory = std::size_t{32} << 20;

}  // namespace

namespace {

// The threads, of those asked for (0: one per core), that may each hold
// `perThread` bytes at once within the memory bound for an input of this size.
std::size_t threadsHolding(std::size_t inputSize, std::size_t asked, std::size_t perThread) {
    // Past the texts and their copies.
    return threadsWithin(inputSize, 4 * inputSize, perThread, asked == 0 ? coreCount() : asked);
}

}  // namespace

std::size_t threadsFor(std::size_t inputSize, std::size_t asked) { return threadsHolding(inputSize, asked, threadMemory); }

std::size_t pieceRoom(std::size_t inputSize) {
    const std::size_t room = memoryBound(inputSize);
    const std::size_t held = 4 * inputSize + processMemory;
    return room > held ? room - held : 0;
}

namespace {

bool isNameStart(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == '$';
}

// A line that starts with a name right after a line that ends in ";" or "}":
// most likely between two statements, so that each piece parses as it
// would within the whole.
bool mayCutBefore(std::span<const unsigned char> text, std::size_t at) {
    if (at == 0 || at >= text.size() || text[at - 1] != '\n' || !isNameStart(text[at])) return false;
    std::size_t k = at - 1;
    while (k > 0 && (text[k - 1] == '\r' || text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
    return k > 0 && (text[k - 1] == ';' || text[k - 1] == '}');
}

// The same within a block: a line, indented, that starts with a name after
// a line that ends in ";" or "}". Its indentation, or SIZE_MAX where it is
// not such a line.
std::size_t indentedCutBefore(std::span<const unsigned char> text, std::size_t at) {
    if (at == 0 || at >= text.size() || !isNameStart(text[at])) return SIZE_MAX;
    std::size_t k = at;
    while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
    if (k == 0 || text[k - 1] != '\n') return SIZE_MAX;
    const std::size_t indentation = at - k;
    --k;
    while (k > 0 && (text[k - 1] == '\r' || text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
    return k > 0 && (text[k - 1] == ';' || text[k - 1] == '}') ? indentation : SIZE_MAX;
}

// Words that begin a statement and cannot go on with the one before: a
// piece of minified code may begin at one of them after ";" or "}". ("while"
// is left out, as it ends a do-while; "var" never stands in a for's
// condition, nor "if" or "function" in its head.)
constexpr std::string_view statementWords[] = {"var ", "let ", "const ", "function ", "function(", "if(",
                                                "for(", "switch(", "try{", "throw ", "return"};

bool mayCutInLineBefore(std::span<const unsigned char> text, std::size_t at) {
    if (at == 0 || at >= text.size() || (text[at - 1] != ';' && text[at - 1] != '}')) return false;
    for (const std::string_view word : statementWords)
        if (text.size() - at > word.size() &&
            std::equal(word.begin(), word.end(), text.begin() + static_cast<std::ptrdiff_t>(at)))
            return true;
    return false;
}

// The first line start in [from, until), or until: each is looked for with
// memchr, as one-line code has none in megabytes.
std::size_t nextLineStart(std::span<const unsigned char> text, std::size_t from, std::size_t until) {
    if (from >= until) return until;
    if (from > 0 && text[from - 1] == '\n') return from;
    const void* lineFeed = std::memchr(text.data() + from, '\n', until - from);
    return lineFeed == nullptr ? until : static_cast<std::size_t>(static_cast<const unsigned char*>(lineFeed) - text.data()) + 1;
}

// Where a piece begins when it would begin at `from`: the first place, within
// `within` bytes, between two statements on lines of their own; or the
// input's end.
std::size_t nextCut(std::span<const unsigned char> text, std::size_t from, std::size_t within) {
    const std::size_t until = std::min(text.size(), from + within);
    for (std::size_t at = nextLineStart(text, from, until); at < until; at = nextLineStart(text, at + 1, until))
        if (mayCutBefore(text, at)) return at;
    return text.size();
}

// Where a piece begins in a stretch of code without such a place, so that no
// piece passes its bound: between two statements within a block; else, on
// minified code, between two statements on one line; else at any line
// start; else between two quoted items of a list (a table of data); else at
// the stretch's end. The nearer to a statement's start, the
// more nearly each piece parses as it would within the whole.
std::size_t nextCutAnyway(std::span<const unsigned char> text, std::size_t from, std::size_t within) {
    const std::size_t until = std::min(text.size(), from + within);
    // The least indented such line: the outermost block in reach, whose
    // statements parse alone most nearly as they do within it.
    // Such a line's name is the first byte after its blanks: one a line.
    std::size_t best = SIZE_MAX;
    std::size_t bestIndentation = SIZE_MAX;
    for (std::size_t line = from; line < until; line = nextLineStart(text, line + 1, until)) {
        std::size_t at = line;
        while (at < until && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at == until) break;
        if (const std::size_t indentation = indentedCutBefore(text, at); indentation < bestIndentation) {
            best = at;
            bestIndentation = indentation;
        }
    }
    if (best != SIZE_MAX) return best;
    for (std::size_t at = from; at < until; ++at)
        if (mayCutInLineBefore(text, at)) return at;
    if (const std::size_t line = nextLineStart(text, from, until); line < until) return line;
    for (std::size_t at = from; at < until; ++at)
        if (text[at - 1] == ',' && (text[at] == '"' || text[at] == '\'')) return at;
    return until;
}

}  // namespace

// The cuts between pieces: near every pieceSize bytes where two statements
// meet on lines of their own; in what is left longer than longestPiece,
// wherever nextCutAnyway finds.
std::vector<std::size_t> scriptCuts(std::span<const unsigned char> input) {
    std::vector<std::size_t> cuts;
    for (std::size_t target = pieceSize; target + pieceSize / 2 < input.size(); target += pieceSize) {
        const std::size_t cut = nextCut(input, target, pieceSize / 2);
        if (cut < input.size() && (cuts.empty() || cut > cuts.back())) cuts.push_back(cut);
    }
    std::vector<std::size_t> all;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : input.size();
        while (to - from > longestPiece) {
            const std::size_t cut = nextCutAnyway(input, from + pieceSize / 2, pieceSize);
            all.push_back(cut);
            from = cut;
        }
        if (k < cuts.size()) all.push_back(to);
        from = to;
    }
    return all;
}

namespace {

// The states brv's pass may be in at a cut, as the bytes that put it in
// each from the start: none (code), or an open literal or comment. Where brv
// misreads a literal, it may stay in it for a long stretch; on one-line code
// a "//" brv takes for a comment's start takes the rest of the line. The
// same after "function": on code without blanks, the blank that "function"
// waits for may not come for a long stretch, and while it waits, a blank in
// a literal that brv takes for code is kept ("from now" stays, where
// "any moment now" would be "anymomentnow").
constexpr std::string_view cutStates[] = {"",         "\"",         "'",         "/*",         "//",
                                          "function\"", "function'", "function/*", "function//"};

// brv's output for the input [from, to), compacted as a script from the
// state made by `opening`, without the bytes that opening gave; false if
// that pass does not finish.
bool compactedAlone(std::span<const unsigned char> input, std::size_t from, std::size_t to, std::string_view opening,
                    std::vector<unsigned char>& text) {
    OutputText given;  // what the opening gives alone: a quote is copied, a comment dropped
    DiscardProgress progress;
    if (!opening.empty() && compactText(bytesOf(opening), ScanMode::Code, given, progress).end != PassEnd::Finished)
        return false;
    std::vector<unsigned char> stretch(opening.begin(), opening.end());
    stretch.insert(stretch.end(), input.begin() + static_cast<std::ptrdiff_t>(from),
                   input.begin() + static_cast<std::ptrdiff_t>(to));
    OutputText output;
    if (compactText(stretch, ScanMode::Code, output, progress).end != PassEnd::Finished) return false;
    const auto bytes = output.bytes();
    const auto opened = given.bytes();
    if (bytes.size() < opened.size() || !std::equal(opened.begin(), opened.end(), bytes.begin())) return false;
    text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(opened.size()), bytes.end());
    return true;
}

// Where brv's output stands when its pass reaches the cut `cut`: the pass
// over input[0, cut) alone takes the same steps (no step reads past a line
// feed), so its output is the whole output's up to there, but for the last
// byte, which the whole pass may take back at its next line feed, "{" or
// "}". SIZE_MAX if the pass does not finish or its output is not the whole
// output's.
std::size_t outputAt(std::span<const unsigned char> input, std::size_t cut, std::span<const unsigned char> output) {
    std::vector<unsigned char> prefix;
    if (!compactedAlone(input, 0, cut, {}, prefix)) return SIZE_MAX;
    std::size_t at = prefix.size();
    if (at > output.size()) return SIZE_MAX;
    if (at > 0 && output[at - 1] != prefix[at - 1]) --at;
    if (!std::equal(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(at), output.begin())) return SIZE_MAX;
    return at;
}

// Where the output of an input stretch, compacted alone, ends in the whole
// output if it goes on there from `fromOut` (less its last byte, where the
// whole pass took that back); SIZE_MAX where the bytes differ.
std::size_t continuesAt(const std::vector<unsigned char>& alone, std::size_t fromOut,
                        std::span<const unsigned char> output) {
    const auto rest = output.subspan(fromOut);
    std::size_t n = alone.size();
    if (n > rest.size() + 1) return SIZE_MAX;
    if (n > 0 && (n > rest.size() || rest[n - 1] != alone[n - 1])) --n;
    if (!std::equal(alone.begin(), alone.begin() + static_cast<std::ptrdiff_t>(n), rest.begin())) return SIZE_MAX;
    return fromOut + n;
}

// Where the stretch [from, to) of the input ends in the output, given where
// it begins: its output compacted alone as code (`asCode`, made before), or
// else from each other state brv may be in at `from`, found there; SIZE_MAX
// if none is. `unsure` tells an answer that is the stretch wholly dropped as
// a comment: it fits any place in the output, so it is the true one only
// where brv is in a comment there.
std::size_t stretchEndAt(std::span<const unsigned char> input, std::size_t from, std::size_t to,
                         const std::vector<unsigned char>* asCode, std::size_t fromOut,
                         std::span<const unsigned char> output, bool& unsure) {
    unsure = false;
    if (asCode != nullptr) {
        const std::size_t at = continuesAt(*asCode, fromOut, output);
        if (at != SIZE_MAX) return at;
    }
    // An answer that is sure comes before one that is not.
    std::size_t unsureAt = SIZE_MAX;
    std::vector<unsigned char> alone;
    for (const std::string_view opening : cutStates) {
        if (opening.empty() && asCode != nullptr) continue;
        if (!compactedAlone(input, from, to, opening, alone)) continue;
        const std::size_t at = continuesAt(alone, fromOut, output);
        if (at == SIZE_MAX) continue;
        if (!alone.empty() || opening.empty()) return at;
        if (unsureAt == SIZE_MAX) unsureAt = at;
    }
    unsure = unsureAt != SIZE_MAX;
    return unsureAt;
}

// Whether brv drops the code of the input [from, to) whole, as within a
// comment opened before it (a "//" read in a regular expression takes the
// rest of a one-line script with it): that stretch is not compared, as what
// opened the comment is the place to report. A stretch that would stop brv
// were it read as code holds code.
bool droppedWhole(std::span<const unsigned char> input, std::size_t from, std::size_t to, std::size_t outputLength) {
    if (outputLength != 0) return false;
    std::vector<unsigned char> alone;
    return !compactedAlone(input, from, to, {}, alone) || !alone.empty();
}

// Text with control bytes in it is not code: random or binary bytes under a
// script's name. The parser takes long over every byte of it, to no use.
// A few, as a string literal may hold them raw, are parsed as usual: the
// parser's budget bounds the time a short text can take.
bool isControlText(const Code& code) {
    std::size_t controls = 0;
    for (std::uint32_t at = code.begin; at < code.end; ++at) {
        const unsigned char b = code.text[at];
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r') || b == 0x7F) ++controls;
    }
    return controls >= 64 && controls * 100 > code.end - code.begin;
}

// Where brv's pass stands as it goes over a script, asked at offsets that
// grow.
class PassWalk {
public:
    explicit PassWalk(std::span<const unsigned char> input) : input_(input), state_(startState(ScanMode::Code)) {}

    enum class At : unsigned char {
        Code,  // a step boundary in code, with nothing open or owed
        Off,   // inside a literal or comment, or a keyword waiting for its blank or next token
        Gone,  // the pass stopped before
    };
    // Where the pass stands at `at`. A piece that begins where it is in code
    // (no literal or comment, no keyword waiting for its blank or its next
    // token) is read by brv as it would be within the whole.
    At at(std::size_t at) {
        if (!going_) return At::Gone;
        if (state_.scan.cursor > at) return At::Off;  // within a literal or comment taken whole
        PassState reached;
        going_ = compactUpTo(input_, state_, output_, runs_, at, reached) == PassEnd::Finished;
        state_ = reached;
        if (!going_) return At::Gone;
        const ScanState& s = state_.scan;
        return s.cursor == at && s.mode == ScanMode::Code && !s.spaceAfterKeyword && !s.functionHead && !s.afterElse &&
                       !s.afterReturn
                   ? At::Code
                   : At::Off;
    }

private:
    std::span<const unsigned char> input_;
    PassState state_;
    OutputText output_;
    DiscardRuns runs_;
    bool going_ = true;
};

// The size of the pieces cut from a long stretch with no place between
// statements on lines of their own (one-line and minified code), spread
// evenly over it: a megabyte or two of such code is compared on a dozen
// threads at once, not mostly in one piece of up to longestPiece, and a
// minified library of 200 KB on three or four, not in one.
constexpr std::size_t evenPieceSize = pieceSize / 2;

// A line that starts with a name right after a line that ends in one, or
// in a number: most likely two statements, the first without its ";" (as
// in generated lines of assignments).
bool mayCutAfterNameBefore(std::span<const unsigned char> text, std::size_t at) {
    if (at < 2 || at >= text.size() || text[at - 1] != '\n' || !isNameStart(text[at])) return false;
    const unsigned char last = text[at - 2];
    return isNameStart(last) || (last >= '0' && last <= '9');
}

// Whether a piece may begin at `at` in a long stretch, cut evenly: between
// two statements on lines of their own (as the cuts of scriptCuts are), or
// on one line of minified code. (A line indented in a block is not such a
// place: the piece before it ends inside the block, and its line break that
// brv drops changes how the parser recovers there, on one side only.)
bool mayCutEvenlyBefore(std::span<const unsigned char> text, std::size_t at) {
    return mayCutBefore(text, at) || mayCutInLineBefore(text, at) || mayCutAfterNameBefore(text, at);
}

// A place where two pieces meet, and how (Piece).
struct Cut {
    std::size_t at;
    bool passOff;
    bool toCheck;  // off, or after a ";" or "}" on a line: Piece::startToCheck
};

// The cuts, and more in each stretch between them longer than two
// evenPieceSize: at marks spread evenly about every evenPieceSize bytes, each at
// the first place from its mark on, before the next, where
// mayCutEvenlyBefore and brv's pass is in code (a cut inside a literal brv
// misreads would part the stretch it reads wrong, and the piece after it
// would be compared as brv does not read it). With `passOff`, where there
// is none, the first such place where the pass is off: minified code that
// brv misreads early is off for long stretches, and the piece after the cut
// is compared only once the piece before it shows code there (a literal
// brv reads right may hold the same text). Control text is not parsed, so
// a stretch of it is not cut finer.
std::vector<Cut> withEvenCuts(std::span<const unsigned char> input, const std::vector<std::size_t>& cuts, bool passOff) {
    std::vector<Cut> all;
    PassWalk walk(input);
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : input.size();
        const std::size_t length = to - from;
        if (length > 2 * evenPieceSize &&
            !isControlText({input, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), static_cast<std::uint32_t>(to)})) {
            const std::size_t count = (length + evenPieceSize / 2) / evenPieceSize;
            for (std::size_t j = 1; j < count; ++j) {
                const std::size_t target = from + j * length / count;
                // Not within half a piece of the stretch's end: a small last
                // piece gains nothing, and a script of one piece keeps its
                // tokens for the fixes (WholeTokens).
                const std::size_t until = std::min(from + (j + 1) * length / count, to - evenPieceSize / 2);
                std::size_t off = SIZE_MAX;
                std::size_t at = target;
                for (; at < until; ++at) {
                    if (!mayCutEvenlyBefore(input, at)) continue;
                    const PassWalk::At pass = walk.at(at);
                    if (pass == PassWalk::At::Code) break;
                    if (pass == PassWalk::At::Off && off == SIZE_MAX) off = at;
                }
                if (at < until) all.push_back({at, false, input[at - 1] == ';' || input[at - 1] == '}'});
                else if (passOff && off != SIZE_MAX) all.push_back({off, true, true});
            }
        }
        if (k < cuts.size()) all.push_back({to, false, false});
        from = to;
    }
    return all;
}

}  // namespace

std::vector<std::size_t> pieceCuts(std::span<const unsigned char> input) {
    std::vector<std::size_t> at;
    for (const Cut& cut : withEvenCuts(input, scriptCuts(input), false)) at.push_back(cut.at);
    return at;
}

namespace {

// Whether the output at `at` goes on with the input's bytes after `cut`.
bool copiedAt(std::span<const unsigned char> input, std::size_t cut, std::span<const unsigned char> output,
              std::size_t at) {
    const std::size_t n = std::min<std::size_t>(16, input.size() - cut);
    return at + n <= output.size() && std::memcmp(input.data() + cut, output.data() + at, n) == 0;
}

// The pieces of a script, with where each stands in the output. Each
// stretch between cuts is compacted alone, on the threads, and found where
// the output goes on: each byte is compacted once, or a few times where brv
// is in a literal or comment at a cut. Where a stretch's output is not found
// there, or is found only as a comment not yet known to be one, its end is
// found by a pass over all the input before it, while those passes come to
// less than a few times the input; past that the stretch joins the next.
void scriptPieces(std::span<const unsigned char> input, std::span<const unsigned char> output,
                  std::vector<Piece>& pieces, std::size_t threads) {
    // Where the pass is off only in scripts whose whole text is not read
    // for the fixes: a script of one piece keeps its tokens for them (a
    // rename), which else parse it again, alone, after the pieces (the
    // 325 KB minified bench script: twice the CPU time).
    const std::vector<Cut> cuts = withEvenCuts(input, scriptCuts(input), input.size() > mostJudgedWhole);
    std::vector<std::vector<unsigned char>> asCode(cuts.size());
    std::vector<char> compacted(cuts.size());
    forEachOnThreads(cuts.size(), threads, [&](std::size_t k) {
        compacted[k] = compactedAlone(input, k == 0 ? 0 : cuts[k - 1].at, cuts[k].at, {}, asCode[k]) ? 1 : 0;
    });
    // The passes over the input before a cut, in all: up to eight times the
    // input, so that they take time in step with it.
    std::size_t prefixBytesLeft = 8 * input.size();
    const auto inEnd = static_cast<std::uint32_t>(input.size());
    const auto outEnd = static_cast<std::uint32_t>(output.size());
    std::size_t fromOut = 0;  // where the output stands at the last cut in step
    bool inStep = true;       // brv's output stands at fromOut when its pass reaches the last cut
    bool inComment = false;   // and brv is known to be in a comment there
    // Where the piece being made begins, and how (Piece).
    std::size_t from = 0;
    std::size_t pieceFromOut = 0;
    bool fromOff = false;
    bool fromToCheck = false;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        std::size_t at = SIZE_MAX;
        bool unsure = false;
        if (inStep)
            at = stretchEndAt(input, k == 0 ? 0 : cuts[k - 1].at, cuts[k].at, compacted[k] != 0 ? &asCode[k] : nullptr,
                              fromOut, output, unsure);
        std::vector<unsigned char>().swap(asCode[k]);
        if ((at == SIZE_MAX || (unsure && !inComment)) && prefixBytesLeft >= cuts[k].at) {
            prefixBytesLeft -= cuts[k].at;
            const std::size_t exact = outputAt(input, cuts[k].at, output);
            inComment = unsure && exact == at;
            at = exact;
        } else if (unsure && !inComment) {
            // Not known to be a comment: the stretch joins the next, as
            // taking it for one where it is not would pair the input after
            // it with the wrong output.
            at = SIZE_MAX;
        } else {
            inComment = unsure;
        }
        inStep = at != SIZE_MAX && at >= fromOut;
        if (!inStep) continue;
        fromOut = at;
        // Where the pass is off, a piece begins only where brv copies what
        // follows (a literal it misreads), not where it drops it (a
        // comment, whose text is no code either).
        if (cuts[k].passOff && !copiedAt(input, cuts[k].at, output, at)) continue;
        if (!droppedWhole(input, from, cuts[k].at, at - pieceFromOut))
            pieces.push_back({{input, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(cuts[k].at), inEnd},
                              {output, static_cast<std::uint32_t>(pieceFromOut), static_cast<std::uint32_t>(at), outEnd},
                              fromOff, fromToCheck});
        from = cuts[k].at;
        pieceFromOut = at;
        fromOff = cuts[k].passOff;
        fromToCheck = cuts[k].toCheck;
    }
    if (!droppedWhole(input, from, input.size(), output.size() - pieceFromOut))
        pieces.push_back({{input, static_cast<std::uint32_t>(from), inEnd, inEnd},
                          {output, static_cast<std::uint32_t>(pieceFromOut), outEnd, outEnd}, fromOff, fromToCheck});
}

// The margin a piece is counted for past what it takes (the C library's own).
constexpr double withMargin = 1.5;

// What a thread of forEachWithinMemory is counted for.
struct Held {
    std::size_t held = 0;          // what this thread is counted for
    std::size_t estimated = 0;     // the size of its piece at work, while it is counted on an estimate
    std::size_t since = SIZE_MAX;  // when its piece at work was taken, in the order they were
    // What the piece at work may take before it asks for more: what the
    // thread held when it took it, and what it was let grow to since (not
    // what it is counted for once others are told: that may pass the room).
    std::size_t allowed = 0;
};

// What the threads of forEachWithinMemory share, under `m`.
struct SharedRoom {
    std::mutex m;
    std::condition_variable pieceDone;
    std::vector<Held> holders;
    std::size_t room;
    std::size_t total = 0;       // what all the threads hold
    std::size_t wantedMore = 0;  // what the trees waiting to grow ask for past what they hold
    double seenPerByte = 0;      // what the pieces at work took a byte for their first bytes, the most
    bool gauged = false;         // whether a piece was measured so, or told
    // Counts a thread for nothing (with `m` held).
    void release(Held& h) {
        total -= h.held;
        h.held = 0;
    }
};

// A piece may take more than it was let in for: code dense with tokens
// (compiled to one line) writes a tree of 150 bytes a byte where the
// estimate is 64 for its input and output, and the first pieces, all taken
// on it, would pass the room together. Its tree, as it grows past what the
// thread is counted for, asks for room (with the margin), and waits for
// other pieces to be done where there is none; the piece taken first of
// those at work never waits, so one goes on.
struct GrowingTree final : TreeWatch {
    static constexpr std::size_t step = std::size_t{1} << 20;  // between two asks
    SharedRoom& shared;
    Held& self;

    GrowingTree(SharedRoom& shared_, Held& self_) : shared(shared_), self(self_) { treeRoom = roomFor(self.allowed); }
    // A piece of input and output as long is counted for some half of what
    // one side's parse takes a byte (one tree at a time, and the tokens).
    void measure(std::size_t held, std::size_t parsed) override {
        {
            const std::lock_guard<std::mutex> lock(shared.m);
            shared.seenPerByte =
                std::max(shared.seenPerByte, static_cast<double>(held) / (2.0 * static_cast<double>(parsed)));
            shared.gauged = true;
        }
        shared.pieceDone.notify_all();
    }
    std::size_t grow(std::size_t held) override {
        std::unique_lock<std::mutex> lock(shared.m);
        const auto want = static_cast<std::size_t>(withMargin * static_cast<double>(held + step));
        while (want > self.allowed) {
            const bool first = std::all_of(shared.holders.begin(), shared.holders.end(),
                                           [&](const Held& h) { return h.since >= self.since; });
            // What the threads may come to as they go: each piece at work as
            // far as it was let grow (not what it is counted for once others
            // are told: that counts its whole tree ahead, and would keep
            // every tree waiting for the one taken first), each thread
            // between pieces what it kept.
            std::size_t mayHold = 0;
            for (const Held& h : shared.holders) mayHold += h.since != SIZE_MAX ? h.allowed : h.held;
            const std::size_t more = want > self.held ? want - self.held : 0;
            if (first || mayHold - self.allowed + want <= shared.room) {
                shared.total += more;
                self.held += more;
                self.allowed = want;
                break;
            }
            shared.wantedMore += more;
            shared.pieceDone.wait(lock);
            shared.wantedMore -= more;
        }
        return roomFor(self.allowed);
    }
    static std::size_t roomFor(std::size_t held) { return static_cast<std::size_t>(static_cast<double>(held) / withMargin); }
};

// The pieces let in before any is measured (GrowingTree::measure).
constexpr std::size_t firstFew = 2;

// Runs job(k) for every k < count on up to `threads` threads, the largest
// piece first (`size(k)` bytes), so that no thread is left with a large one
// at the end, while the memory the threads hold stays within `room` (but
// for the growth of the piece taken first of those at work, which never
// waits: GrowingTree). A
// thread keeps what it held for the largest piece it has compared, as the C
// library keeps a thread's freed memory for its next allocations, after the
// thread too, until that is more than twice what the largest piece left
// needs: then it gives that memory back (else two threads that compared the
// two sides of one large piece could keep the room from all the others
// while they compare the rest one by one). job(k, true) says how much a
// piece took, for the first piece a thread takes, its largest (job(k,
// false) need not count it: 0). A piece is
// taken to need `perByte` bytes for each of its bytes until one is told,
// then half as much again as the most that any took a byte where that is
// more: a piece may take a few bytes a byte (brv's output where it misread
// a literal, one long string), and were it told first, all the pieces
// would be let in at once on its count. (With a quarter more, the margin a
// thread is counted for after its largest, more pieces run at once, but 5
// MB of lines of "a = b" on 64 threads peaked at 271 MiB against a bound
// of 255, with the trees counted as they write their memory: what the
// threads hold past what is counted is not known well enough to cut it
// finer.) The pieces at work that were taken on an
// estimate are counted again at each one told, and a tree that grows past
// what its thread is counted for asks for more (GrowingTree). A thread
// takes the largest piece that fits in what it holds and what is left of
// the room; where none does, it waits for another's piece to be done,
// unless no other is at work: a piece too large for the room is compared
// alone.
template <typename Size, typename Job>
void forEachWithinMemory(std::size_t count, std::size_t threads, std::size_t room, std::size_t perByte, Size size,
                         Job job) {
    SharedRoom shared{{}, {}, std::vector<Held>(std::min(threads, count)), room};
    std::mutex& m = shared.m;
    std::condition_variable& pieceDone = shared.pieceDone;
    std::vector<Held>& holders = shared.holders;
    std::size_t& total = shared.total;
    std::set<std::pair<std::size_t, std::size_t>> waiting;  // the size and the piece, of those not taken
    for (std::size_t k = 0; k < count; ++k) waiting.emplace(size(k), k);
    std::size_t atWork = 0;
    std::size_t taken = 0;              // pieces, so far
    std::size_t live = holders.size();  // threads not ended
    double mostPerByte = 0;             // that a piece took, of those done
    const auto perByteNow = [&] {
        return std::max(withMargin * std::max(mostPerByte, shared.seenPerByte), static_cast<double>(perByte));
    };
    const auto needOf = [&](std::size_t bytes) { return static_cast<std::size_t>(static_cast<double>(bytes) * perByteNow()); };
    forEachOnThreads(holders.size(), threads, [&](std::size_t thread) {
        Held& self = holders[thread];
        std::size_t mostTaken = 0;  // what its pieces took
        bool told = false;          // how much one took
        for (;;) {
            std::size_t k = 0;
            bool noneLeft = false;
            {
                std::unique_lock<std::mutex> lock(m);
                auto it = waiting.end();
                // Until a piece fits, the others' pieces done may make room.
                for (;;) {
                    // A thread also ends where the threads are more than the
                    // smallest pieces left fit in the room at once on the
                    // first estimate, and one: each holds more than its pieces
                    // count (the C library's own, its parser), and more
                    // threads than pieces at work only add to that.
                    noneLeft = waiting.empty() ||
                               (live > 2 && live > room / std::max<std::size_t>(1, perByte * waiting.begin()->first) + 1);
                    if (noneLeft) {
                        --live;
                        break;
                    }
                    it = std::prev(waiting.end());
                    if (atWork == 0) break;
                    // Until a piece is measured, only the first few are let
                    // in on the estimate: on code dense with tokens, all of
                    // them would take the room at once, each with a part of
                    // its tree, and wait for each other to grow.
                    if (!shared.gauged && atWork >= firstFew) {
                        pieceDone.wait(lock);
                        continue;
                    }
                    const std::size_t claimed = total + shared.wantedMore;
                    const std::size_t fits = self.held + (room > claimed ? room - claimed : 0);
                    it = waiting.upper_bound({static_cast<std::size_t>(static_cast<double>(fits) / perByteNow()), SIZE_MAX});
                    if (it != waiting.begin()) {
                        --it;
                        break;
                    }
                    pieceDone.wait(lock);
                }
                if (noneLeft) {
                    shared.release(self);
                } else {
                    k = it->second;
                    const std::size_t need = needOf(it->first);
                    if (need > self.held) {
                        total += need - self.held;
                        self.held = need;
                        if (!told) self.estimated = it->first;
                    }
                    waiting.erase(it);
                    ++atWork;
                    self.since = taken++;
                    self.allowed = self.held;
                }
            }
            // A thread with no piece left gives back what it freed, which the
            // C library keeps in its heap after it ends (the others' trees
            // may still grow), and is counted for nothing.
            if (noneLeft) {
                if (told) giveBackMemory();
                pieceDone.notify_all();
                return;
            }
            struct Done {
                std::mutex& m;
                std::condition_variable& pieceDone;
                std::size_t& atWork;
                std::size_t& since;
                ~Done() {
                    {
                        const std::lock_guard<std::mutex> lock(m);
                        --atWork;
                        since = SIZE_MAX;
                    }
                    pieceDone.notify_all();
                }
            } done{m, pieceDone, atWork, self.since};
            GrowingTree growing{shared, self};
            const WatchingTrees watching(growing);
            std::size_t took = 0;
            try {
                took = job(k, !told);
            } catch (...) {
                // (Memory ran short: the check ends, and no other thread takes
                // another piece, nor waits on what this one held.)
                {
                    const std::lock_guard<std::mutex> lock(m);
                    shared.release(self);
                    waiting.clear();
                }
                pieceDone.notify_all();
                throw;
            }
            bool giveBack = false;
            {
                const std::lock_guard<std::mutex> lock(m);  // (before the piece is told done)
                if (!told && took > 0) {
                    told = true;
                    shared.gauged = true;
                    if (size(k) > 0)
                        mostPerByte = std::max(mostPerByte, static_cast<double>(took) / static_cast<double>(size(k)));
                    // What the thread holds from now on: the most it took, and
                    // the same margin (half as much again) for the C library's own.
                    mostTaken = std::max(mostTaken, static_cast<std::size_t>(withMargin * static_cast<double>(took)));
                    total = total - self.held + mostTaken;
                    self.held = mostTaken;
                    self.estimated = 0;
                    for (Held& other : holders)
                        if (other.estimated > 0) {
                            // (Never less than its tree has grown to.)
                            const std::size_t need = std::max(other.held, needOf(other.estimated));
                            total = total - other.held + need;
                            other.held = need;
                        }
                }
                // A thread that holds more than twice what the largest piece
                // left needs gives back what it freed, so that the room is not
                // kept for pieces no longer there (the largest go first: a
                // thread does so a few times at most); so does each, after
                // every piece, while the threads are counted for more than the
                // room, as where pieces took more than they were let in for.
                const std::size_t largestLeft = waiting.empty() ? 0 : needOf(std::prev(waiting.end())->first);
                giveBack = told && ((self.held > 2 * largestLeft && self.held > std::size_t{8} << 20) || total > room);
            }
            if (!giveBack) continue;
            giveBackMemory();
            const std::lock_guard<std::mutex> lock(m);
            shared.release(self);
            mostTaken = 0;
        }
    });
}

// What a piece that cannot be compared as code gets instead: a place at its
// start; nothing where its bytes come out the same. False if it is compared.
bool placedUncompared(const Piece& piece, std::vector<Place>& found) {
    if (sameBytes(piece)) return true;
    if (!isControlText(piece.in)) return false;
    found.push_back({PlaceKind::CodeChanged, piece.in.begin, 0, 0,
                     "this code could not be parsed: it holds control bytes, as no script does", {}, {}, {}});
    return true;
}

// Both sides of a piece parsed, explained; or a place where either could not be.
void explainParsed(const Piece& piece, bool parsed, const std::vector<Token>& in, const std::vector<Token>& out,
                   std::vector<Place>& found, Rewrites rewrites, std::vector<PendingRewrite>& tried,
                   AcrossPieces& across) {
    if (!parsed)
        found.push_back({PlaceKind::CodeChanged, piece.in.begin, 0, 0, "this code could not be parsed", {}, {}, {}});
    else
        explainTokens(piece, in, out, found, rewrites, &tried, &across);
}

// Whether the input side of a piece, read from a place in code, shows code
// at its end: its last token is a ";" or "}" (what follows it the parser
// read as blanks or comments), with no quote left open in the statement it
// ends, nor a backquote anywhere (the parser's recovery makes a lone one a
// token of its own, or ends the template at once; a template may hold
// whole statements). Where a literal is open at the end, its text runs
// into the last token, or lies after such a quote.
bool endsInCode(const Piece& piece, const std::vector<Token>& in) {
    std::size_t last = in.size();
    while (last > 0 && in[last - 1].start == in[last - 1].end) --last;  // the automatic ends
    if (last == 0) return false;
    const Token& t = in[last - 1];
    if (t.end - t.start != 1) return false;
    const unsigned char end = piece.in.text[t.start];
    if (!(end == ';' && t.kind == TokenKind::StatementEnd) && !(end == '}' && t.kind == TokenKind::Plain)) return false;
    const auto lone = [&](const Token& x, std::string_view quotes) {
        return x.kind == TokenKind::Plain && x.end - x.start == 1 &&
               quotes.find(static_cast<char>(piece.in.text[x.start])) != std::string_view::npos;
    };
    for (std::size_t k = last - 1; k > 0 && in[k - 1].kind != TokenKind::StatementEnd; --k)
        if (lone(in[k - 1], "\"'")) return false;
    for (std::size_t i = 0; i < last; ++i) {
        if (lone(in[i], "`")) return false;
        // A template's end the recovery made up, at its opening backquote.
        if (i > 0 && in[i].kind == TokenKind::TemplateText && in[i - 1].kind == TokenKind::TemplateText &&
            in[i].start == in[i - 1].start && in[i].end == in[i - 1].end)
            return false;
    }
    return true;
}

// A piece that comes out byte for byte, read for the pieces after it:
// whether it ends in code, and, where one after it may owe its changes to
// a literal in this one (`owedTo`), its last literal that brv misreads.
void readUnchanged(const Piece& piece, bool owedTo, std::vector<Token>& in, char& codeAtEnd, Rewrites rewrites,
                   std::vector<Place>& found, std::vector<PendingRewrite>& tried, AcrossPieces& across) {
    if (collectTokens(piece.in, in) != ParseEnd::Parsed) return;
    codeAtEnd = endsInCode(piece, in) ? 1 : 0;
    if (owedTo) explainTokens(piece, in, in, found, rewrites, &tried, &across);
}

// What the pieces after a piece need of it: whether it ends in code, for
// a next one whose start is to be checked (`endAsked`), and its last
// literal that brv misreads, for later ones that brv enters off (`owedTo`).
struct NeededAfter {
    bool endAsked;
    bool owedTo;
};

// A piece compared on this thread: its places, and what the pieces after
// it need (codeAtEnd). Whether its input side parsed; false also where it
// is not compared as code (and then not parsed at all where nothing after
// it needs that).
bool compareHere(const Piece& piece, NeededAfter needed, Rewrites rewrites, std::vector<Token>& in,
                 std::vector<Token>& out, ParseErrors* errors, char& codeAtEnd, std::vector<Place>& found,
                 std::vector<PendingRewrite>& tried, AcrossPieces& across) {
    if (placedUncompared(piece, found)) {
        if ((needed.endAsked || needed.owedTo) && sameBytes(piece))
            readUnchanged(piece, needed.owedTo, in, codeAtEnd, rewrites, found, tried, across);
        return false;
    }
    const bool inParsed = collectTokens(piece.in, in, errors) == ParseEnd::Parsed;
    if (needed.endAsked) codeAtEnd = inParsed && endsInCode(piece, in) ? 1 : 0;
    const bool parsed = inParsed && collectTokens(piece.out, out) == ParseEnd::Parsed;
    explainParsed(piece, parsed, in, out, found, rewrites, tried, across);
    return inParsed;
}

// The places of the pieces, in their order, with what each piece that brv
// enters off owes to the last literal before it that brv misreads for
// sure: that literal's place, once, where its own piece has none (its
// output is the first stretch owed to it); where no such literal comes
// before, what the stretch is otherwise.
void joinPieces(const std::vector<Piece>& pieces, std::vector<std::vector<Place>>& found,
                std::vector<std::vector<PendingRewrite>>& tried, std::vector<AcrossPieces>& across,
                std::vector<Place>& places, std::vector<PendingRewrite>& pending) {
    std::optional<Place> last;
    std::vector<Candidate>* lastCandidates = nullptr;
    bool lastTold = false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::size_t own = places.size();
        for (Place& p : found[k]) places.push_back(std::move(p));
        for (PendingRewrite& r : tried[k]) pending.push_back(std::move(r));
        const std::size_t ownEnd = places.size();
        for (AcrossPieces::Owed& owed : across[k].owed) {
            if (!last) {
                for (Place& p : owed.otherwise) places.push_back(std::move(p));
                for (PendingRewrite& r : owed.otherwisePending) pending.push_back(std::move(r));
                continue;
            }
            if (lastTold) continue;
            lastTold = true;
            Place told = *last;
            told.output = snippetAt(pieces[k].out.text, owed.outOffset);
            told.endOffset = std::max(told.offset, owed.end);
            if (!lastCandidates->empty())
                pending.push_back({PlaceKind::LiteralMisread, told.offset, std::move(*lastCandidates)});
            places.push_back(std::move(told));
        }
        if (across[k].lastMisread) {
            last = std::move(across[k].lastMisread);
            lastCandidates = &across[k].lastMisreadCandidates;
            lastTold = std::any_of(places.begin() + static_cast<std::ptrdiff_t>(own),
                                   places.begin() + static_cast<std::ptrdiff_t>(ownEnd), [&](const Place& p) {
                                       return p.kind == PlaceKind::LiteralMisread && p.offset == last->offset;
                                   });
        }
    }
}

// The tokens of a script parsed whole as its one piece, kept for the fixes
// that look over the whole text (WholeText), which would parse it again.
struct WholeTokens {
    std::vector<Token> tokens;
    bool readWhole = false;  // parsed, without an error
    bool taken = false;
};

// Whether the piece is all of a script: its input side is the whole text.
bool isWholeScript(const std::vector<Piece>& pieces) {
    return pieces.size() == 1 && pieces[0].in.begin == 0 && pieces[0].in.end == pieces[0].in.text.size() &&
           pieces[0].in.limit == pieces[0].in.end && !pieces[0].in.asExpression;
}

// Compares the pieces on threads, each parsed both sides, explained, and its
// tokens freed at once, as many at a time as the memory bound for an input
// of `inputSize` bytes lets them. A piece larger than a thread's share of
// them all (a script of one piece, say) has its two sides parsed at once,
// each on a thread, where the bound lets them: else it would be compared
// alone, after the others. The one of the two done last explains it. The
// places come back in the order of the pieces, with the rewrites to try for
// them, and the tokens of a script of one piece.
void comparePieces(const std::vector<Piece>& pieces, std::vector<Place>& places, Rewrites rewrites,
                   std::vector<PendingRewrite>& pending, std::size_t threads, std::size_t inputSize,
                   WholeTokens& whole) {
    std::vector<std::vector<Place>> found(pieces.size());
    std::vector<std::vector<PendingRewrite>> tried(pieces.size());
    std::vector<AcrossPieces> across(pieces.size());
    // Of each piece before one whose start is to be checked: whether it
    // shows code at that cut.
    std::vector<char> codeAtEnd(pieces.size());
    // (Not where the next piece comes out byte for byte, or is no code: it
    // has nothing to tell either way.)
    std::vector<char> uncompared(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k)
        uncompared[k] = sameBytes(pieces[k]) || isControlText(pieces[k].in) ? 1 : 0;
    const auto nextStartToCheck = [&](std::size_t k) {
        return k + 1 < pieces.size() && pieces[k + 1].startToCheck && uncompared[k + 1] == 0;
    };
    // Of each piece: whether one after it begins where brv's pass is off,
    // and may owe what differs in it to a literal in this one.
    std::vector<char> offAfter(pieces.size());
    for (std::size_t k = pieces.size(); k-- > 1;) offAfter[k - 1] = offAfter[k] != 0 || pieces[k].enteredOff;
    const auto bytesOf = [&](std::size_t k) {
        return std::size_t{pieces[k].in.end - pieces[k].in.begin} + (pieces[k].out.end - pieces[k].out.begin);
    };
    std::size_t allBytes = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) allBytes += bytesOf(k);
    const bool keepWhole = isWholeScript(pieces);
    // What a thread does: a piece, or one side of a piece parsed at once
    // with its other side.
    enum class Part : unsigned char { Both, In, Out };
    struct Work {
        std::size_t piece;
        Part part;
    };
    struct BothSides {
        std::vector<Token> in, out;
        bool inParsed = false, outParsed = false;
        std::size_t inErrors = 0;
        std::atomic<int> left{2};  // the sides still to parse
    };
    std::vector<Work> work;
    std::vector<std::unique_ptr<BothSides>> atOnce(pieces.size());
    const std::size_t room = pieceRoom(inputSize);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        // The sides of a piece larger than half a thread's share are parsed
        // at once: where the pieces are few for the threads (a megabyte or
        // two of minified code, two dozen pieces on fifteen threads), whole
        // pieces end in a last round on a few threads while the others
        // wait. Only where the two sides fit in the room at once on the
        // first estimate: else the second would wait for the first, and
        // start after the others instead of with them.
        // (A piece not compared as code is one job, which says whether
        // it shows code at its end where the next needs to know.)
        if (threads < 2 || 2 * bytesOf(k) * threads <= allBytes || 2 * bytesOf(k) * pieceBytesPerByte > room ||
            uncompared[k] != 0) {
            work.push_back({k, Part::Both});
        } else {
            atOnce[k] = std::make_unique<BothSides>();
            work.push_back({k, Part::In});
            work.push_back({k, Part::Out});
        }
    }
    // A side alone holds one tree, as a piece does, of twice fewer bytes:
    // it is counted as a piece of twice its bytes (the two sides of a piece
    // at once take twice what the piece takes).
    const auto sizeOf = [&](std::size_t w) {
        const Piece& piece = pieces[work[w].piece];
        switch (work[w].part) {
            case Part::Both: break;
            case Part::In: return 2 * std::size_t{piece.in.end - piece.in.begin};
            case Part::Out: return 2 * std::size_t{piece.out.end - piece.out.begin};
        }
        return bytesOf(work[w].piece);
    };
    forEachWithinMemory(work.size(), threads, room, pieceBytesPerByte, sizeOf,
                        [&](std::size_t w, bool count) {
        const std::size_t k = work[w].piece;
        const Piece& piece = pieces[k];
        if (work[w].part != Part::Both) {
            BothSides& sides = *atOnce[k];
            const bool in = work[w].part == Part::In;
            std::vector<Token>& tokens = in ? sides.in : sides.out;
            ParseErrors errors;
            if (count) countParserMemory();
            (in ? sides.inParsed : sides.outParsed) =
                collectTokens(in ? piece.in : piece.out, tokens, in ? &errors : nullptr) == ParseEnd::Parsed;
            if (in) sides.inErrors = errors.count;
            if (in && nextStartToCheck(k)) codeAtEnd[k] = sides.inParsed && endsInCode(piece, sides.in);
            const std::size_t took = count ? parserMemoryTaken() + tokens.capacity() * sizeof(Token) : 0;
            if (sides.left.fetch_sub(1) == 1) {
                explainParsed(piece, sides.inParsed && sides.outParsed, sides.in, sides.out, found[k], rewrites, tried[k],
                              across[k]);
                if (keepWhole) whole = {std::move(sides.in), sides.inParsed && sides.inErrors == 0, true};
                atOnce[k].reset();
            }
            return took;
        }
        std::vector<Token> in;
        std::vector<Token> out;
        ParseErrors errors;
        if (count) countParserMemory();
        const bool inParsed = compareHere(piece, {nextStartToCheck(k), offAfter[k] != 0}, rewrites, in, out,
                                          keepWhole ? &errors : nullptr, codeAtEnd[k], found[k], tried[k], across[k]);
        const std::size_t parser = parserMemoryTaken();
        const std::size_t took = count ? parser + (in.capacity() + out.capacity()) * sizeof(Token) : 0;
        if (keepWhole && uncompared[k] == 0) whole = {std::move(in), inParsed && errors.count == 0, true};
        return took;
    });
    // A piece whose start is to be checked stays its own only where the
    // piece before it, read from code, shows code at the cut; else the two
    // are compared again as one, and so on with the next. (A run of such
    // joins, each parsing the joined piece again, stays within a stretch
    // between cuts of scriptCuts, at most longestPiece or so: a template
    // holding code across all of it parses it a few times over.) What the
    // threads freed is given back first: this runs on one.
    std::vector<Piece> compared;
    std::vector<std::vector<Place>> comparedFound;
    std::vector<std::vector<PendingRewrite>> comparedTried;
    std::vector<AcrossPieces> comparedAcross;
    bool lastEndsInCode = false;
    bool joinedAny = false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (compared.empty() || !pieces[k].startToCheck || uncompared[k] != 0 ||
            (lastEndsInCode && compared.back().in.end == pieces[k].in.begin)) {
            compared.push_back(pieces[k]);
            comparedFound.push_back(std::move(found[k]));
            comparedTried.push_back(std::move(tried[k]));
            comparedAcross.push_back(std::move(across[k]));
            lastEndsInCode = codeAtEnd[k] != 0;
            continue;
        }
        if (!joinedAny) giveBackMemory();
        joinedAny = true;
        Piece& joined = compared.back();
        joined.in.end = pieces[k].in.end;
        joined.out.end = pieces[k].out.end;
        comparedFound.back().clear();
        comparedTried.back().clear();
        comparedAcross.back() = {};
        std::vector<Token> in;
        std::vector<Token> out;
        char ends = 0;
        compareHere(joined, {nextStartToCheck(k), offAfter[k] != 0}, rewrites, in, out, nullptr, ends,
                    comparedFound.back(), comparedTried.back(), comparedAcross.back());
        lastEndsInCode = ends != 0;
    }
    joinPieces(compared, comparedFound, comparedTried, comparedAcross, places, pending);
}

// Checks the rewrites of the places up to the first literal that throws
// brv off (that one's included): after it, the code brv goes wrong on is
// mostly not the code at the place, and the literal is what to rewrite. On
// the threads asked for (0: one per core) that the memory bound for an
// input of `inputSize` bytes lets hold what a check takes.
void findRewrites(std::span<const unsigned char> input, ScanMode mode, std::vector<Place>& places,
                  const std::vector<PendingRewrite>& pending, std::size_t asked, std::size_t inputSize,
                  WholeTokens& wholeTokens) {
    std::uint64_t until = UINT64_MAX;
    for (const Place& p : places)
        if (p.throwsOff) {
            until = p.offset;
            break;
        }
    std::vector<const PendingRewrite*> wanted;
    for (const PendingRewrite& r : pending)
        if (r.offset <= until) wanted.push_back(&r);
    // Places whose candidates are the same text get the same answer: each
    // is checked once.
    std::vector<std::size_t> same(wanted.size());
    std::vector<std::size_t> unique;
    {
        std::unordered_map<std::string, std::size_t> first;
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            const auto [it, added] = first.try_emplace(survivalKey(input, wanted[k]->candidates), k);
            if (added) unique.push_back(k);
            same[k] = it->second;
        }
    }
    // A check on a long line parses a window of it, or the line itself.
    bool longLines = false;
    for (const std::size_t k : unique)
        for (const Candidate& c : wanted[k]->candidates)
            longLines = longLines || lineEndOf(input, std::max(c.last, c.to), longLine + 1) -
                                             lineStartOf(input, std::min(c.first, c.from), longLine + 1) >
                                         longLine;
    const std::size_t threads =
        threadsHolding(inputSize, asked, longLines ? threadMemory : shortLinesThreadMemory);
    std::vector<Surviving> found(wanted.size());
    forEachOnThreads(unique.size(), threads, [&](std::size_t u) {
        found[unique[u]] = firstSurviving(input, wanted[unique[u]]->candidates);
    });
    for (std::size_t k = 0; k < wanted.size(); ++k)
        if (same[k] != k) found[k] = found[same[k]];
    WholeText whole = wholeTokens.taken ? WholeText(input, mode, std::move(wholeTokens.tokens), wholeTokens.readWhole)
                                        : WholeText(input, mode);
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (found[k].line.empty()) continue;
        const auto place = std::lower_bound(places.begin(), places.end(), wanted[k]->offset,
                                            [](const Place& p, std::uint64_t at) { return p.offset < at; });
        for (auto it = place; it != places.end() && it->offset == wanted[k]->offset; ++it)
            if (it->kind == wanted[k]->kind) {
                it->rewrite = found[k].line;
                it->note = found[k].note;
                it->fixes = fixesOf(wanted[k]->candidates[found[k].candidate], whole);
            }
    }
}

// After a literal that brv reads on past its end, what changes in no known
// way is taken to follow from that literal, not reported again.
void dropFollowers(std::vector<Place>& places) {
    bool off = false;
    std::erase_if(places, [&off](const Place& p) {
        if (p.throwsOff) off = true;
        return off && p.kind == PlaceKind::CodeChanged;
    });
}

// The places in the order of their offsets, without those that follow
// from a literal brv reads on past its end.
void sortPlaces(std::vector<Place>& places) {
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.offset < b.offset; });
    dropFollowers(places);
}

// Lines and columns of the places' starts and ends, in one pass over the
// input for each. A place ends no sooner than it starts, nor before the
// input its fix replaces.
void placeLines(std::span<const unsigned char> input, std::vector<Place>& places) {
    struct Counter {
        std::uint64_t line = 1, lineStart = 0, at = 0;
        void moveTo(std::span<const unsigned char> text, std::uint64_t offset) {
            const std::uint64_t to = std::min<std::uint64_t>(offset, text.size());
            for (; at < to; ++at)
                if (text[at] == '\n') {
                    ++line;
                    lineStart = at + 1;
                }
        }
    };
    Counter starts;
    for (Place& place : places) {
        starts.moveTo(input, place.offset);
        place.line = starts.line;
        place.column = place.offset - starts.lineStart + 1;
        place.endOffset = std::max(place.endOffset, place.offset);
        for (const Fix& fix : place.fixes) place.endOffset = std::max(place.endOffset, fix.to);
    }
    std::vector<Place*> byEnd;
    for (Place& place : places) byEnd.push_back(&place);
    std::stable_sort(byEnd.begin(), byEnd.end(), [](const Place* a, const Place* b) { return a->endOffset < b->endOffset; });
    Counter ends;
    for (Place* place : byEnd) {
        ends.moveTo(input, place->endOffset);
        place->endLine = ends.line;
        place->endColumn = place->endOffset - ends.lineStart + 1;
    }
}

struct KindName {
    PlaceKind kind;
    std::string_view name;
};
constexpr KindName kindNames[] = {
    {PlaceKind::Stop, "stop"},
    {PlaceKind::WordsJoined, "words joined"},
    {PlaceKind::WordSplit, "word split"},
    {PlaceKind::StatementEndLost, "statement end lost"},
    {PlaceKind::SemicolonToLineBreak, "semicolon to line break"},
    {PlaceKind::LiteralMisread, "literal misread"},
    {PlaceKind::ScriptTypeChanged, "script type changed"},
    {PlaceKind::EndTagLost, "end tag lost"},
    {PlaceKind::PageTextChanged, "page text changed"},
    {PlaceKind::CodeChanged, "code changed"},
};

constexpr bool kindNamesInOrder() {
    for (std::size_t i = 0; i < std::size(kindNames); ++i)
        if (static_cast<std::size_t>(kindNames[i].kind) != i) return false;
    return static_cast<std::size_t>(PlaceKind::CodeChanged) + 1 == std::size(kindNames);
}
static_assert(kindNamesInOrder(), "kindNames lists every PlaceKind, in its order");

}  // namespace

Verdict checkText(std::span<const unsigned char> input, ScanMode start, Rewrites rewrites, unsigned threads);

namespace {

// How often the pass over a text with stops takes its state: a pass after
// a rewrite goes back at most this far before it. A state is some sixty
// bytes.
constexpr std::uint64_t stateSpacing = std::uint64_t{1} << 16;

// The last of the states (taken in order by the passes over a text) that
// holds for a text changed from `changedAt` on, the start where none does;
// those after it are dropped, as a pass from it takes them again.
PassState lastStateBefore(std::vector<PassState>& states, std::uint64_t changedAt, ScanMode start) {
    while (!states.empty() && states.back().scan.cursor + stateSight > changedAt) states.pop_back();
    return states.empty() ? startState(start) : states.back();
}

// A lost end tag's rewrite is offered where its page of one line comes
// through safe; that check looks for no rewrites of its own.
void checkEndTagRewrites(std::vector<EndTagRewrite>& endTagRewrites, std::vector<Place>& places) {
    for (EndTagRewrite& r : endTagRewrites) {
        const Verdict v = checkText(bytesOf(r.page), ScanMode::Markup, Rewrites::Skip, 1);
        if (v.end != CheckEnd::Checked || !v.places.empty()) continue;
        places[r.place].rewrite = std::move(r.rewrite);
        places[r.place].fixes = {std::move(r.fix)};
    }
}

// The places of a text whose pass finished with `output`, in the text's
// offsets, with their rewrites, on the threads asked for (0: one per core)
// that the memory bound for an input of `inputSize` bytes lets run.
std::vector<Place> comparedPlaces(std::span<const unsigned char> text, std::span<const unsigned char> output,
                                  ScanMode start, Rewrites rewrites, unsigned asked, std::size_t inputSize) {
    const std::size_t threads = threadsFor(inputSize, asked);
    std::vector<Place> places;
    std::vector<Piece> pieces;
    if (start == ScanMode::Markup) {
        std::vector<EndTagRewrite> endTagRewrites;
        comparePage(text, output, pieces, places, endTagRewrites);
        if (rewrites == Rewrites::Find) checkEndTagRewrites(endTagRewrites, places);
    } else {
        scriptPieces(text, output, pieces, threads);
    }
    std::vector<PendingRewrite> pending;
    WholeTokens whole;
    if (!pieces.empty()) {
        comparePieces(pieces, places, rewrites, pending, asked == 0 ? coreCount() : asked, inputSize, whole);
        // What the threads freed stays in their own heaps, where the checks
        // of the rewrites and the whole text's parse after them, on other
        // threads, cannot take it: it is given back first.
        giveBackMemory();
    }
    sortPlaces(places);
    findRewrites(text, start, places, pending, asked, inputSize, whole);
    tellUncompactableOnce(text, places);
    return places;
}

}  // namespace

Verdict checkText(std::span<const unsigned char> input, ScanMode start, Rewrites rewrites, unsigned threads) {
    Verdict verdict;
    // The parser counts bytes in 32 bits; the output may be a little longer,
    // and so may the text once stops are rewritten.
    if (input.size() > 0xFFFF'FFFFu / 2) {
        verdict.end = CheckEnd::TooLarge;
        return verdict;
    }
    // Each stop that has a rewrite is reported, and the pass is run again as
    // if that rewrite were made, until it finishes or stops where no rewrite
    // is known: then the code up to that stop's line is what can be checked.
    // The text before a rewrite is as it was, so the pass goes on from the
    // last of its states taken before it (lastStateBefore).
    StopsRewritten edits(input);
    std::vector<Place> stops;
    std::optional<std::uint64_t> checkedTo;  // the code after it could not be checked
    OutputText output;
    DiscardRuns progress;
    std::vector<PassState> states;
    PassState from = startState(start);
    // Each a parse of the whole text: a few, so that a file of many stops
    // is not parsed whole once for each.
    unsigned wholeParsesLeft = 4;
    // Each stop is found after the one before, with parses of some
    // kilobytes about it: the stops are held to a number in step with the
    // input, one in 256 bytes (twice the densest real code seen, one in 470),
    // so that a text of nothing but stops takes seconds a megabyte, not
    // minutes.
    const std::size_t mostStops = 256 + input.size() / 256;
    // The stops whose rewrite waits on whether their "return" is code, read
    // a batch at a time on the threads (a few kilobytes held for each).
    std::vector<std::pair<std::size_t, WordToRead>> toRead;
    const auto readReturns = [&] {
        std::vector<char> code(toRead.size());
        forEachOnThreads(toRead.size(), threads == 0 ? coreCount() : threads,
                         [&](std::size_t k) { code[k] = readsAsCode(toRead[k].second) ? 1 : 0; });
        for (std::size_t k = 0; k < toRead.size(); ++k) {
            if (code[k] != 0) continue;
            Place& stop = stops[toRead[k].first];
            stop.rewrite.clear();
            stop.note.clear();
            stop.fixes.clear();
        }
        toRead.clear();
    };
    constexpr std::size_t readAtOnce = 256;
    for (;;) {
        const PassResult pass = compactFrom(edits.text(), from, output, progress, stateSpacing, states);
        if (pass.end == PassEnd::OutOfMemory) {
            verdict.end = CheckEnd::OutOfMemory;
            return verdict;
        }
        if (pass.end == PassEnd::InternalError2 || pass.end == PassEnd::InternalError3) {
            Place place{PlaceKind::Stop, pass.offset, 0, 0,
                        "brv stops here with an internal error that no input should reach", {}, {}, {}};
            edits.moveToInput(place);
            stops.push_back(std::move(place));
            checkedTo = 0;
            break;
        }
        if (pass.end == PassEnd::Finished) break;
        StopFound found = stopPlace(edits, pass.offset, start, wholeParsesLeft);
        // Each rewrite takes the pass past its stop: a stop that does not
        // move on is one whose rewrite did not help.
        const bool movedOn = stops.empty() || found.place.offset > stops.back().offset;
        const bool goesOn = movedOn && found.goOnWith && edits.text().size() + found.goOnWith->with.size() <=
                                                                 0xFFFF'FFFFu / 2;
        if (!movedOn) {
            stops.back().message += "; the code after it could not be checked";
            checkedTo = found.lineStart;
            break;
        }
        stops.push_back(std::move(found.place));
        if (found.returnToRead) {
            toRead.emplace_back(stops.size() - 1, std::move(*found.returnToRead));
            if (toRead.size() == readAtOnce) readReturns();
        }
        if (stops.size() == mostStops) {
            stops.back().message += "; the code after it was not checked: a check takes " + std::to_string(mostStops) +
                                    " stops at most in a text of this size";
            checkedTo = found.lineStart;
            break;
        }
        if (goesOn && edits.make(*found.goOnWith)) {
            from = lastStateBefore(states, found.goOnWith->from, start);
            continue;
        }
        stops.back().message += "; the code after it could not be checked";
        checkedTo = found.lineStart;
        break;
    }
    readReturns();
    const std::span<const unsigned char> text = edits.text();
    if (checkedTo && *checkedTo > 0) {
        // The pass over the text up to a line start takes the same steps as
        // the whole pass did up to there.
        const PassState before = lastStateBefore(states, *checkedTo, start);
        if (compactFrom(text.first(*checkedTo), before, output, progress, 0, states).end != PassEnd::Finished)
            checkedTo = 0;
    }
    if (!checkedTo || *checkedTo > 0) {
        if (output.size() > 0xFFFF'FFFFu) {
            verdict.end = CheckEnd::TooLarge;
            return verdict;
        }
        const auto checked = checkedTo ? text.first(*checkedTo) : text;
        verdict.places = comparedPlaces(checked, output.bytes(), start, rewrites, threads, input.size());
        for (Place& place : verdict.places) edits.moveToInput(place);
    }
    for (Place& stop : stops) verdict.places.push_back(std::move(stop));
    sortPlaces(verdict.places);
    placeLines(input, verdict.places);
    return verdict;
}

Verdict checkText(std::span<const unsigned char> input, ScanMode start, unsigned threads) {
    return checkText(input, start, Rewrites::Find, threads);
}

std::string formatPlace(std::string_view fileName, const Place& place) {
    std::string s(fileName);
    s += ':' + std::to_string(place.line) + ':' + std::to_string(place.column) + ": error: " + place.message + '\n';
    s += "    input:  " + place.input + '\n';
    if (place.kind == PlaceKind::Stop) s += "    output: none: brv stops here and writes no output file\n";
    else s += "    output: " + place.output + '\n';
    // A rewrite over several lines: each under the one before.
    for (std::size_t at = 0, k = 0; at < place.rewrite.size(); ++k) {
        const std::size_t end = std::min(place.rewrite.find('\n', at), place.rewrite.size());
        s += k == 0 ? "    write:  " : "            ";
        s.append(place.rewrite, at, end - at);
        s += '\n';
        at = end + 1;
    }
    if (!place.note.empty()) s += "    note:   " + place.note + '\n';
    return s;
}

std::string formatSummary(std::string_view fileName, std::size_t placeCount) {
    std::string s(fileName);
    if (placeCount == 0) return s + ": safe\n";
    if (placeCount == 1) return s + ": 1 place\n";
    return s + ": " + std::to_string(placeCount) + " places\n";
}

std::string formatFixSummary(std::string_view fileName, std::size_t fixedCount, std::size_t placeCount) {
    std::string s(fileName);
    s += ": fixed " + std::to_string(fixedCount) + (fixedCount == 1 ? " place, " : " places, ");
    return s + (placeCount == 0 ? std::string("safe") : std::to_string(placeCount) + " left") + '\n';
}

std::string_view kindName(PlaceKind kind) { return kindNames[static_cast<std::size_t>(kind)].name; }

}  // namespace brv
