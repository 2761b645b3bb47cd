#include "brevimo/check.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "check/explain.hpp"
#include "check/page.hpp"
#include "check/rewrites.hpp"
#include "check/stop.hpp"

namespace brv {
namespace {

// Scripts are compared in pieces, each on a thread of its own: a syntax
// tree takes some thirty bytes per byte of code, so only a few pieces' trees
// are held at once, and parsing, the slowest part, runs on several cores.
// The pieces are small enough to share the work out evenly, and few enough
// that finding where each begins in the output (a pass over all the input
// before it) stays a small part of the work.
constexpr std::size_t smallestPiece = std::size_t{1} << 17;
constexpr std::size_t mostPieces = 96;
constexpr std::size_t mostThreads = 16;

std::size_t threadCount(std::size_t jobs) {
    return std::min({mostThreads, jobs, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
}

// Runs job(k) for every k < count on up to mostThreads threads, one per core.
// A thread that cannot be started leaves its share to the others; what a
// job throws (a shortage of memory) is thrown again here once all are done.
template <typename Job>
void forEachOnThreads(std::size_t count, Job job) {
    std::atomic<std::size_t> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            for (std::size_t k = next++; k < count; k = next++) job(k);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failing);
            if (!failure) failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> workers;
    try {
        for (std::size_t t = 1; t < threadCount(count); ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads, then.
    }
    work();
    for (std::thread& w : workers) w.join();
    if (failure) std::rethrow_exception(failure);
}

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

std::size_t nextCut(std::span<const unsigned char> text, std::size_t from, std::size_t within) {
    const std::size_t until = std::min(text.size(), from + within);
    for (std::size_t at = from; at < until; ++at)
        if (mayCutBefore(text, at)) return at;
    return text.size();
}

// Where brv's output stands when its pass reaches the line start `cut`: the
// pass over input[0, cut) alone takes the same steps (no step reads past a
// line feed), so its output is the whole output's up to there, but for the
// last byte, which the whole pass may take back at its next line feed, "{"
// or "}". SIZE_MAX if the pass does not finish.
std::size_t outputAt(std::span<const unsigned char> input, std::size_t cut, std::span<const unsigned char> output) {
    OutputText prefix;
    DiscardProgress progress;
    if (!prefix.reserveFor(cut)) return SIZE_MAX;
    if (compactText(input.first(cut), ScanMode::Code, prefix, progress) != PassEnd::Finished) return SIZE_MAX;
    const auto bytes = prefix.bytes();
    std::size_t at = bytes.size();
    if (at > output.size()) return SIZE_MAX;
    if (at > 0 && output[at - 1] != bytes[at - 1]) --at;
    return at;
}

void scriptPieces(std::span<const unsigned char> input, std::span<const unsigned char> output,
                  std::vector<Piece>& pieces) {
    const std::size_t size = std::max(smallestPiece, input.size() / mostPieces + 1);
    std::vector<std::size_t> cuts;
    for (std::size_t target = size; target + size / 2 < input.size(); target += size) {
        const std::size_t cut = nextCut(input, target, size / 2);
        if (cut < input.size() && (cuts.empty() || cut > cuts.back())) cuts.push_back(cut);
    }
    std::vector<std::size_t> at(cuts.size());
    // The last cut first: each pass is as long as the input before its cut.
    forEachOnThreads(cuts.size(), [&](std::size_t job) {
        const std::size_t k = cuts.size() - 1 - job;
        at[k] = outputAt(input, cuts[k], output);
    });
    const auto inEnd = static_cast<std::uint32_t>(input.size());
    const auto outEnd = static_cast<std::uint32_t>(output.size());
    std::size_t from = 0;
    std::size_t fromOut = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        if (at[k] == SIZE_MAX || at[k] < fromOut) continue;
        pieces.push_back({{input, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(cuts[k]), inEnd},
                          {output, static_cast<std::uint32_t>(fromOut), static_cast<std::uint32_t>(at[k]), outEnd}});
        from = cuts[k];
        fromOut = at[k];
    }
    pieces.push_back({{input, static_cast<std::uint32_t>(from), inEnd, inEnd},
                      {output, static_cast<std::uint32_t>(fromOut), outEnd, outEnd}});
}

// Compares the pieces on threads: first each side of each piece is parsed
// as a job of its own (so that the last few pieces still share out over the
// cores), then each piece's tokens are lined up and explained. The places
// come back in the order of the pieces, with the rewrites to try for them.
void comparePieces(const std::vector<Piece>& pieces, std::vector<Place>& places, Rewrites rewrites,
                   std::vector<PendingRewrite>& pending) {
    struct Side {
        std::vector<Token> tokens;
        ParseEnd end = ParseEnd::Parsed;
    };
    std::vector<char> same(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) same[k] = sameBytes(pieces[k]) ? 1 : 0;
    std::vector<Side> sides(2 * pieces.size());
    // The longest first, so that the last jobs to finish are short ones.
    std::vector<std::size_t> order(sides.size());
    const auto length = [&pieces](std::size_t k) {
        const Code& code = k % 2 == 0 ? pieces[k / 2].in : pieces[k / 2].out;
        return code.end - code.begin;
    };
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return length(a) > length(b); });
    forEachOnThreads(sides.size(), [&](std::size_t job) {
        const std::size_t k = order[job];
        const Piece& piece = pieces[k / 2];
        if (same[k / 2] == 0) sides[k].end = collectTokens(k % 2 == 0 ? piece.in : piece.out, sides[k].tokens);
    });
    std::vector<std::vector<Place>> found(pieces.size());
    std::vector<std::vector<PendingRewrite>> tried(pieces.size());
    forEachOnThreads(pieces.size(), [&](std::size_t k) {
        Side& in = sides[2 * k];
        Side& out = sides[2 * k + 1];
        if (same[k] != 0) return;
        if (in.end != ParseEnd::Parsed || out.end != ParseEnd::Parsed)
            found[k].push_back(
                {PlaceKind::CodeChanged, pieces[k].in.begin, 0, 0, "this code could not be parsed", {}, {}, {}});
        else
            explainTokens(pieces[k], in.tokens, out.tokens, found[k], rewrites, &tried[k]);
        std::vector<Token>().swap(in.tokens);
        std::vector<Token>().swap(out.tokens);
    });
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        for (Place& p : found[k]) places.push_back(std::move(p));
        for (PendingRewrite& r : tried[k]) pending.push_back(std::move(r));
    }
}

// Checks the rewrites of the places up to the first literal that throws
// brv off (that one's included): after it, the code brv goes wrong on is
// mostly not the code at the place, and the literal is what to rewrite.
void findRewrites(std::span<const unsigned char> input, ScanMode mode, std::vector<Place>& places,
                  const std::vector<PendingRewrite>& pending) {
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
    std::vector<Surviving> found(wanted.size());
    forEachOnThreads(unique.size(), [&](std::size_t u) {
        found[unique[u]] = firstSurviving(input, wanted[unique[u]]->candidates);
    });
    for (std::size_t k = 0; k < wanted.size(); ++k)
        if (same[k] != k) found[k] = found[same[k]];
    WholeText whole(input, mode);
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

namespace {

// The places of a text whose pass finished with `output`, in the text's
// offsets, with their rewrites.
std::vector<Place> comparedPlaces(std::span<const unsigned char> text, std::span<const unsigned char> output,
                                  ScanMode start, Rewrites rewrites) {
    std::vector<Place> places;
    std::vector<Piece> pieces;
    if (start == ScanMode::Markup) comparePage(text, output, pieces, places, rewrites);
    else scriptPieces(text, output, pieces);
    std::vector<PendingRewrite> pending;
    if (!pieces.empty()) comparePieces(pieces, places, rewrites, pending);
    sortPlaces(places);
    findRewrites(text, start, places, pending);
    tellUncompactableOnce(text, places);
    return places;
}

}  // namespace

Verdict checkText(std::span<const unsigned char> input, ScanMode start, Rewrites rewrites) {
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
    StopsRewritten edits(input);
    std::vector<Place> stops;
    std::optional<std::uint64_t> checkedTo;  // the code after it could not be checked
    std::optional<OutputText> output;
    for (;;) {
        DiscardProgress progress;
        const PassResult pass = compactText(edits.text(), start, output.emplace(), progress);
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
        StopFound found = stopPlace(edits, pass.offset, start);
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
        if (goesOn && edits.make(*found.goOnWith)) continue;
        stops.back().message += "; the code after it could not be checked";
        checkedTo = found.lineStart;
        break;
    }
    const std::span<const unsigned char> text = edits.text();
    if (checkedTo && *checkedTo > 0) {
        // The pass over the text up to a line start takes the same steps as
        // the whole pass did up to there.
        DiscardProgress progress;
        if (compactText(text.first(*checkedTo), start, output.emplace(), progress).end != PassEnd::Finished)
            checkedTo = 0;
    }
    if (!checkedTo || *checkedTo > 0) {
        if (output->size() > 0xFFFF'FFFFu) {
            verdict.end = CheckEnd::TooLarge;
            return verdict;
        }
        const auto checked = checkedTo ? text.first(*checkedTo) : text;
        verdict.places = comparedPlaces(checked, output->bytes(), start, rewrites);
        for (Place& place : verdict.places) edits.moveToInput(place);
    }
    for (Place& stop : stops) verdict.places.push_back(std::move(stop));
    sortPlaces(verdict.places);
    placeLines(input, verdict.places);
    return verdict;
}

Verdict checkText(std::span<const unsigned char> input, ScanMode start) {
    return checkText(input, start, Rewrites::Find);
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
