#include "check/check.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "check/explain.hpp"
#include "check/page.hpp"

namespace brv {
namespace {

// Keeps the last progress line's number: the offset of the pass's last
// step, which is where a stop happened. The text before it is not kept.
class LastOffset final : public ProgressWriter {
public:
    void write(std::span<const unsigned char> text) override {
        for (const unsigned char b : text) {
            if (b == '\r') {
                last_ = current_;
                current_ = 0;
            } else {
                current_ = current_ * 10 + static_cast<std::uint64_t>(b - '0');
            }
        }
    }
    std::uint64_t last() const { return last_; }

private:
    std::uint64_t current_ = 0;
    std::uint64_t last_ = 0;
};

// Only whether the pass finishes counts; its progress text is dropped.
class NoProgress final : public ProgressWriter {
public:
    void write(std::span<const unsigned char>) override {}
};

// Scripts are compared in pieces of about this size, each on a thread of
// its own: a syntax tree takes some thirty bytes per byte of code, so only
// a few pieces' trees are held at once, and parsing, the slowest part, runs
// on several cores.
constexpr std::size_t pieceSize = std::size_t{1} << 19;
constexpr std::size_t mostThreads = 8;

bool isNameStart(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == '$';
}

// A line that starts with a name right after a line that ends in ";" or "}":
// most likely between two statements, and outside any literal or comment.
bool mayCutBefore(std::span<const unsigned char> text, std::size_t at) {
    if (at == 0 || at >= text.size() || text[at - 1] != '\n' || !isNameStart(text[at])) return false;
    std::size_t k = at - 1;
    while (k > 0 && (text[k - 1] == '\r' || text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
    return k > 0 && (text[k - 1] == ';' || text[k - 1] == '}');
}

std::size_t nextCut(std::span<const unsigned char> text, std::size_t from) {
    const std::size_t until = std::min(text.size(), from + pieceSize / 4);
    for (std::size_t at = from; at < until; ++at)
        if (mayCutBefore(text, at)) return at;
    return text.size();
}

// brv's output for input[from, to) compacted alone, when that is exactly the
// next stretch of the whole output from `at`: then the two stretches are
// each other's, and can be compared apart from the rest.
bool comesOutAt(std::span<const unsigned char> input, std::size_t from, std::size_t to,
                std::span<const unsigned char> output, std::size_t at, std::size_t& length) {
    OutputText piece;
    NoProgress progress;
    if (!piece.reserveFor(to - from)) return false;
    if (compactText(input.subspan(from, to - from), ScanMode::Code, piece, progress) != PassEnd::Finished) return false;
    const auto bytes = piece.bytes();
    if (output.size() - at < bytes.size() || !std::equal(bytes.begin(), bytes.end(), output.begin() + static_cast<std::ptrdiff_t>(at)))
        return false;
    length = bytes.size();
    return true;
}

void scriptPieces(std::span<const unsigned char> input, std::span<const unsigned char> output,
                  std::vector<Piece>& pieces) {
    const auto inEnd = static_cast<std::uint32_t>(input.size());
    const auto outEnd = static_cast<std::uint32_t>(output.size());
    std::size_t from = 0;
    std::size_t at = 0;
    while (input.size() - from > 2 * pieceSize) {
        std::size_t cut = nextCut(input, from + pieceSize);
        std::size_t length = 0;
        // A cut that does not come out the same way alone is moved on.
        while (cut < input.size() && !comesOutAt(input, from, cut, output, at, length))
            cut = cut + pieceSize / 2 < input.size() ? nextCut(input, cut + pieceSize / 2) : input.size();
        if (cut >= input.size() || input.size() - cut < pieceSize) break;
        pieces.push_back({{input, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(cut), inEnd},
                          {output, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + length), outEnd}});
        from = cut;
        at += length;
    }
    pieces.push_back({{input, static_cast<std::uint32_t>(from), inEnd, inEnd},
                      {output, static_cast<std::uint32_t>(at), outEnd, outEnd}});
}

// Compares the pieces on up to mostThreads threads; the places come back in
// the order of the pieces.
void comparePieces(const std::vector<Piece>& pieces, std::vector<Place>& places, Rewrites rewrites) {
    if (pieces.size() == 1) {
        if (comparePiece(pieces[0], places, rewrites) != ParseEnd::Parsed)
            places.push_back({PlaceKind::CodeChanged, pieces[0].in.begin, 0, 0, "this code could not be parsed", {}, {}, {}});
        return;
    }
    std::vector<std::vector<Place>> found(pieces.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k = next++; k < pieces.size(); k = next++)
            if (comparePiece(pieces[k], found[k], rewrites) != ParseEnd::Parsed)
                found[k].push_back({PlaceKind::CodeChanged, pieces[k].in.begin, 0, 0, "this code could not be parsed", {}, {}, {}});
    };
    const std::size_t threads =
        std::min({mostThreads, pieces.size(), std::max<std::size_t>(1, std::thread::hardware_concurrency())});
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& w : workers) w.join();
    for (auto& f : found)
        for (Place& p : f) places.push_back(std::move(p));
}

// Lines and columns for places in the order of their offsets, in one pass.
void placeLines(std::span<const unsigned char> input, std::vector<Place>& places) {
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.offset < b.offset; });
    std::uint64_t line = 1;
    std::uint64_t lineStart = 0;
    std::uint64_t at = 0;
    for (Place& place : places) {
        const std::uint64_t to = std::min<std::uint64_t>(place.offset, input.size());
        for (; at < to; ++at)
            if (input[at] == '\n') {
                ++line;
                lineStart = at + 1;
            }
        place.line = line;
        place.column = place.offset - lineStart + 1;
    }
}

constexpr const char* kindNames[] = {
    "stop", "words joined", "word split", "statement end lost", "semicolon to line break", "literal misread",
    "script type changed", "end tag lost", "page text changed", "code changed"};

}  // namespace

ScanMode startModeFor(std::string_view fileName) {
    return fileName.ends_with(".js") ? ScanMode::Code : ScanMode::Markup;
}

Verdict checkText(std::span<const unsigned char> input, ScanMode start, Rewrites rewrites) {
    Verdict verdict;
    // The parser counts bytes in 32 bits; the output may be a little longer.
    if (input.size() > 0xFFFF'FFFFu / 2) {
        verdict.end = CheckEnd::TooLarge;
        return verdict;
    }
    OutputText output;
    LastOffset progress;
    if (!output.reserveFor(input.size())) {
        verdict.end = CheckEnd::OutOfMemory;
        return verdict;
    }
    switch (compactText(input, start, output, progress)) {
        case PassEnd::Finished: break;
        case PassEnd::InternalError1:
            verdict.places.push_back(stopPlace(input, progress.last()));
            placeLines(input, verdict.places);
            return verdict;
        case PassEnd::InternalError2:
        case PassEnd::InternalError3:
            verdict.places.push_back({PlaceKind::Stop, progress.last(), 0, 0,
                                      "brv stops here with an internal error that no input should reach", {}, {}, {}});
            placeLines(input, verdict.places);
            return verdict;
        case PassEnd::OutOfMemory: verdict.end = CheckEnd::OutOfMemory; return verdict;
    }
    if (output.size() > 0xFFFF'FFFFu) {
        verdict.end = CheckEnd::TooLarge;
        return verdict;
    }
    std::vector<Piece> pieces;
    if (start == ScanMode::Markup) comparePage(input, output.bytes(), pieces, verdict.places, rewrites);
    else scriptPieces(input, output.bytes(), pieces);
    if (!pieces.empty()) comparePieces(pieces, verdict.places, rewrites);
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
    if (!place.rewrite.empty()) s += "    write:  " + place.rewrite + '\n';
    return s;
}

std::string formatSummary(std::string_view fileName, std::size_t placeCount) {
    std::string s(fileName);
    if (placeCount == 0) return s + ": safe\n";
    if (placeCount == 1) return s + ": 1 place\n";
    return s + ": " + std::to_string(placeCount) + " places\n";
}

std::string_view kindName(PlaceKind kind) { return kindNames[static_cast<std::size_t>(kind)]; }

}  // namespace brv
