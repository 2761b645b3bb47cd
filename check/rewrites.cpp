#include "check/rewrites.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "brevimo/compact.hpp"
#include "check/explain.hpp"

namespace brv {
namespace {

// The text of `text` with [from, to) replaced by `with`.
std::string replaced(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
    std::string s(text.substr(0, from));
    s += with;
    s += text.substr(to);
    return s;
}

// The text with every whole word `word` in it renamed to `with`.
std::string renamedWord(std::string_view text, std::string_view word, std::string_view with) {
    std::string s;
    std::size_t at = 0;
    for (std::size_t k = text.find(word); k != std::string_view::npos; k = text.find(word, k + 1)) {
        const bool whole = (k == 0 || !isNameByte(static_cast<unsigned char>(text[k - 1]))) &&
                           (k + word.size() == text.size() || !isNameByte(static_cast<unsigned char>(text[k + word.size()])));
        if (!whole || k < at) continue;
        s += text.substr(at, k - at);
        s += with;
        at = k + word.size();
    }
    return s + std::string(text.substr(at));
}

// Where `code` stops brv at a "return" that starts at or after
// `changeEnd`: the start of the word holding it; npos if it does not stop
// there.
std::size_t laterStop(std::string_view code, std::size_t changeEnd) {
    const auto bytes = bytesOf(code);
    OutputText output;
    DiscardProgress progress;
    const PassResult pass = compactText(bytes, ScanMode::Code, output, progress);
    if (pass.end != PassEnd::InternalError1 || pass.offset < changeEnd + 6) return std::string::npos;
    std::size_t r = code.rfind("return", static_cast<std::size_t>(pass.offset) - 6);
    if (r == std::string::npos) return r;
    while (r > 0 && isNameByte(bytes[r - 1])) --r;
    return r >= changeEnd ? r : std::string::npos;
}

// Where the first statement that ends at or after `changeEnd` in `code`
// ends; npos if none does.
std::size_t statementEndAfter(std::string_view code, std::size_t changeEnd) {
    const auto bytes = bytesOf(code);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::vector<Token> tokens;
    if (collectTokens({bytes, 0, n, n}, tokens) != ParseEnd::Parsed) return std::string::npos;
    for (const Token& t : tokens)
        if (t.kind == TokenKind::StatementEnd && t.start >= changeEnd) return t.end;
    return std::string::npos;
}


// On a line over longLine, a rewrite on a span of it is held to parse no
// worse on this many bytes either side of the span, not on the whole line:
// a parse of the line for every place on it would make the check grow with
// the square of the line's length. The fixed text is parsed whole again
// before it is taken.
constexpr std::uint64_t contextAround = 256;
// The longest line that is parsed whole for a rewrite on it.
constexpr std::uint64_t mostParsed = std::uint64_t{1} << 20;

ParseErrors errorsIn(std::string_view code) {
    std::vector<Token> tokens;
    ParseErrors errors;
    const auto bytes = bytesOf(code);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    collectTokens({bytes, 0, n, n}, tokens, &errors);
    return errors;
}

}  // namespace

Rewritten rewriteLines(std::span<const unsigned char> text, std::uint64_t from, std::uint64_t to, std::string_view with,
                       std::uint64_t first, std::uint64_t last, Meaning meaning) {
    // A line past longLine is only ever taken as a window, so no search for
    // its ends goes further than that: on one long line, a search per place
    // to its ends would make the check grow with the square of its length.
    const std::uint64_t lineBegin = lineStartOf(text, std::min(first, from), longLine + 1);
    const std::uint64_t lineEnd = lineEndOf(text, std::max(last, to), longLine + 1);
    // The text [begin, end) with the change made (a rename at every use).
    const auto changed = [&](std::uint64_t begin, std::uint64_t end) {
        const std::string_view original = viewOf(text, begin, end);
        const std::size_t at = from - begin;
        return meaning == Meaning::Rename ? renamedWord(original, original.substr(at, to - from), with)
                                          : replaced(original, at, to - begin, with);
    };
    // Code repeats, and so do its places: each thread keeps what it found
    // for the candidates it has checked.
    thread_local std::unordered_map<std::string, bool> checked;
    const auto comesThrough = [&](std::uint64_t begin, std::uint64_t end) {
        const std::string_view original = viewOf(text, begin, end);
        const std::size_t at = from - begin;
        const std::string candidate = changed(begin, end);
        std::string key = candidate;
        key += '\0';
        key += original;
        key += '\0' + std::to_string(at) + ',' + std::to_string(with.size());
        auto known = checked.find(key);
        if (known == checked.end()) {
            if (checked.size() > 100'000) checked.clear();
            // A later stop on these lines is a place of its own, found once
            // this one is rewritten: the lines are checked up to the word that
            // makes it. Else, on a line with other places of its own, the
            // statement that holds the change is what must come through.
            const auto cutAt = [&](std::size_t cut) {
                if (cut == std::string::npos || cut >= candidate.size()) return survives(candidate, original);
                const std::size_t originalCut = cut - with.size() + static_cast<std::size_t>(to - from);
                return survives(std::string_view(candidate).substr(0, cut), original.substr(0, originalCut));
            };
            const std::size_t changeEnd = at + with.size();
            const std::size_t stopCut = laterStop(candidate, changeEnd);
            bool good = cutAt(stopCut);
            if (!good) {
                const std::size_t statementCut =
                    statementEndAfter(std::string_view(candidate).substr(0, stopCut), changeEnd);
                if (statementCut < std::min(stopCut, candidate.size())) good = cutAt(statementCut);
            }
            known = checked.emplace(std::move(key), good).first;
        }
        return known->second;
    };
    // The whole lines; where they are too long (minified code), or hold
    // other places of their own that make them fail, [first, last) alone,
    // the statement or tokens that the change is in, with the token on
    // either side, so that a change that joins or parts it from its
    // neighbours shows ("return/x/" made "returnnew RegExp").
    std::uint64_t spanBegin = std::min(first, from);
    std::uint64_t spanEnd = std::max(last, to);
    while (spanBegin > lineBegin && (text[spanBegin - 1] == ' ' || text[spanBegin - 1] == '\t')) --spanBegin;
    if (spanBegin > lineBegin && !isNameByte(text[spanBegin - 1])) --spanBegin;
    while (spanBegin > lineBegin && isNameByte(text[spanBegin - 1])) --spanBegin;
    while (spanEnd < lineEnd && (text[spanEnd] == ' ' || text[spanEnd] == '\t')) ++spanEnd;
    if (spanEnd < lineEnd && !isNameByte(text[spanEnd])) ++spanEnd;
    while (spanEnd < lineEnd && isNameByte(text[spanEnd])) ++spanEnd;
    const bool window = lineEnd - lineBegin > longLine;
    const bool wholeLines = spanBegin == lineBegin && spanEnd == lineEnd;
    bool good = !window && comesThrough(lineBegin, lineEnd);
    if (!good && !wholeLines && spanEnd - spanBegin <= longLine) {
        // The span alone may not parse, and takes a rewrite that does not
        // either: the whole lines, with the change, must parse no worse (on
        // a long line, the span's surroundings).
        std::uint64_t contextBegin =
            window ? std::max(lineBegin, spanBegin > contextAround ? spanBegin - contextAround : 0) : lineBegin;
        std::uint64_t contextEnd = window ? std::min(lineEnd, spanEnd + contextAround) : lineEnd;
        if (window) {
            // Cut where a statement or block most likely ends, so that the
            // parse of the surroundings does not start or end in a token.
            const auto endsStatement = [&](std::uint64_t at) { return text[at] == ';' || text[at] == '}'; };
            for (std::uint64_t at = contextBegin; at < spanBegin; ++at)
                if (endsStatement(at)) {
                    contextBegin = at + 1;
                    break;
                }
            for (std::uint64_t at = contextEnd; at > spanEnd; --at)
                if (endsStatement(at - 1)) {
                    contextEnd = at;
                    break;
                }
        }
        const auto parsesNoWorse = [&](std::uint64_t begin, std::uint64_t end) {
            return errorsIn(changed(begin, end)).count <= errorsIn(viewOf(text, begin, end)).count;
        };
        // A span that parses worse with the change alone (line breaks put
        // between words of a for head) may come through in its surroundings.
        const bool spanComesThrough =
            comesThrough(spanBegin, spanEnd) || (window && comesThrough(contextBegin, contextEnd));
        good = spanComesThrough && parsesNoWorse(contextBegin, contextEnd);
        if (!good && window && spanComesThrough) {
            // The surroundings cut through tokens, and the parser's recovery
            // may count a changed cut worse where the whole line is not: the
            // whole line decides, up to mostParsed. Few places come here, so
            // the line is not parsed for every place on it.
            const std::uint64_t wholeBegin = lineStartOf(text, std::min(first, from), mostParsed + 1);
            const std::uint64_t wholeEnd = lineEndOf(text, std::max(last, to), mostParsed + 1);
            good = wholeEnd - wholeBegin <= mostParsed && parsesNoWorse(wholeBegin, wholeEnd);
        }
    }
    if (!good) return {};
    const std::uint64_t begin = window ? spanBegin : lineBegin;
    const std::string candidate = changed(begin, window ? spanEnd : lineEnd);
    const std::size_t at = from - begin;
    // The lines the change is on, as rewritten, to be put in place of the
    // input's, where they are short enough to read: of a change over several
    // lines ("return (!a &&" and a line "b)"), each of them, with which they
    // replace.
    const std::size_t lineBreak = at == 0 ? std::string::npos : candidate.rfind('\n', at - 1);
    const std::size_t b = lineBreak == std::string::npos ? 0 : lineBreak + 1;
    const std::size_t lastByte = with.empty() ? at : at + with.size() - 1;
    std::size_t e = std::min(candidate.find('\n', lastByte), candidate.size());
    const std::string_view lines = std::string_view(candidate).substr(b, e - b);
    const auto count = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) + 1;
    // The input's lines that these replace: as many, but for the line
    // breaks the change takes away or adds.
    const std::string_view replacedBytes = viewOf(text, from, to);
    const std::size_t replacedLines =
        count + static_cast<std::size_t>(std::count(replacedBytes.begin(), replacedBytes.end(), '\n')) -
        static_cast<std::size_t>(std::count(with.begin(), with.end(), '\n'));
    if (!window && count == 1 && replacedLines == 1 && e - b <= 400) {
        if (e > b && candidate[e - 1] == '\r') --e;
        return {shownLine(std::string_view(candidate).substr(b, e - b), Form::Code), {}};
    }
    if (!window && count <= 12 && e - b <= 400 * count) {
        std::string code;
        for (std::size_t k = 0, lineAt = 0; k < count; ++k) {
            const std::size_t lineEndAt = std::min(lines.find('\n', lineAt), lines.size());
            if (k > 0) code += '\n';
            code += shownLine(lines.substr(lineAt, lineEndAt - lineAt), Form::Code);
            lineAt = lineEndAt + 1;
        }
        // The input's lines they replace: from the one the change begins on.
        const std::uint64_t firstLine = lineStartOf(text, from);
        std::uint64_t lastLine = firstLine;
        for (std::size_t k = 1; k < replacedLines; ++k) lastLine = lineEndOf(text, lastLine) + 1;
        const std::string firstShown = shownLine(viewOf(text, firstLine, lineEndOf(text, firstLine)));
        const std::string lastShown = shownLine(viewOf(text, lastLine, lineEndOf(text, lastLine)));
        const auto cut = [](const std::string& line) { return line.substr(0, 60) + (line.size() > 60 ? "..." : ""); };
        // (A change that puts line breaks into one line replaces that line.)
        if (replacedLines == 1) return {code, "in place of the line \"" + cut(firstShown) + "\""};
        return {code, "in place of the " + std::to_string(replacedLines) + " lines from \"" + cut(firstShown) +
                          "\" to \"" + cut(lastShown) + "\""};
    }
    // Else the replacement alone, and where it goes: over several lines
    // where it puts line breaks in (between words on a minified line).
    std::string code;
    for (std::size_t lineAt = 0;;) {
        const std::size_t lineEndAt = std::min(with.find('\n', lineAt), with.size());
        code += shown(with.substr(lineAt, lineEndAt - lineAt), Form::Code);
        if (lineEndAt == with.size()) break;
        code += '\n';
        lineAt = lineEndAt + 1;
    }
    if (with.find_first_not_of(" \t\n") == std::string_view::npos || code != with) return {};
    const std::uint64_t column = from - lineStartOf(text, from) + 1;
    std::string replacedText = shown(viewOf(text, from, std::min(to, from + 80)));
    if (to > from + 80) replacedText += "...";
    const std::string columns = std::to_string(column) + (to > from ? " to " + std::to_string(column + (to - from) - 1) : "");
    return {code, from == to ? "put in at column " + columns + " of its line"
                             : "in place of \"" + replacedText + "\" (columns " + columns + " of its line)"};
}

Surviving firstSurviving(std::span<const unsigned char> input, const std::vector<Candidate>& candidates) {
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        Rewritten r = rewriteLines(input, c.from, c.to, c.with, c.first, c.last, c.meaning);
        if (r.code.empty()) continue;
        std::string note = std::move(r.where);
        if (!c.note.empty()) note += (note.empty() ? "" : "; ") + std::string(c.note);
        return {k, std::move(r.code), std::move(note)};
    }
    return {};
}

std::vector<Fix> fixesOf(const Candidate& candidate, WholeText& whole) {
    switch (candidate.meaning) {
        case Meaning::Kept: return {{candidate.from, candidate.to, candidate.with}};
        case Meaning::MayDiffer: return {};
        case Meaning::Rename: return whole.renameEverywhere(candidate.from, candidate.to, candidate.with);
        case Meaning::VarForBlockScoped: return whole.varForBlockScoped(candidate.from, candidate.to, candidate.with);
    }
    return {};
}

std::string survivalKey(std::span<const unsigned char> input, const std::vector<Candidate>& candidates) {
    // Each candidate as rewriteLines sees it: the lines it is checked on,
    // where the change stands in them, and what it puts there.
    std::string key;
    for (const Candidate& c : candidates) {
        const std::uint64_t begin = lineStartOf(input, std::min(c.first, c.from), longLine + 1);
        const std::uint64_t end = lineEndOf(input, std::max(c.last, c.to), longLine + 1);
        key += std::to_string(c.from - begin) + ',' + std::to_string(c.to - begin) + ',' +
               std::to_string(c.with.size()) + ',' + std::to_string(c.note.size()) + ',' +
               std::to_string(end - begin) + static_cast<char>('0' + static_cast<int>(c.meaning));
        key += c.with;
        key += c.note;
        // Long lines (minified code) are keyed by where they stand instead
        // of by their text: never merged, but no megabyte keys either.
        if (end - begin <= longLine)
            key += viewOf(input, begin, end);
        else
            key += '@' + std::to_string(begin);
    }
    return key;
}

bool survives(std::string_view code, std::string_view than) {
    const auto bytes = bytesOf(code);
    OutputText output;
    DiscardProgress progress;
    if (!output.reserveFor(bytes.size())) return false;
    if (compactText(bytes, ScanMode::Code, output, progress) != PassEnd::Finished) return false;
    const auto outBytes = output.bytes();
    const auto n = static_cast<std::uint32_t>(bytes.size());
    const auto m = static_cast<std::uint32_t>(outBytes.size());
    const Piece piece{{bytes, 0, n, n}, {outBytes, 0, m, m}};
    std::vector<Token> in;
    std::vector<Token> out;
    ParseErrors errors;
    if (collectTokens(piece.in, in, &errors) != ParseEnd::Parsed) return false;
    if (collectTokens(piece.out, out) != ParseEnd::Parsed) return false;
    std::vector<Place> places;
    explainTokens(piece, in, out, places, Rewrites::Skip, nullptr);
    if (!places.empty()) return false;
    return errors.count == 0 || errors.count <= errorsIn(than).count;
}

}  // namespace brv
