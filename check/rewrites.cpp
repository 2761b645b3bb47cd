#include "check/rewrites.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "check/explain.hpp"
#include "brevimo/compact.hpp"

namespace brv {
namespace {

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Words between two operands: each operand next to one is put in brackets.
constexpr std::array<std::string_view, 3> operatorWords = {"in", "instanceof", "of"};
// Words before an operand: the operand is put in brackets.
constexpr std::array<std::string_view, 10> prefixWords = {"yield", "await", "delete", "void",  "typeof",
                                                          "new",   "throw", "case",   "return", "else"};
constexpr std::array<std::string_view, 2> blockDeclarations = {"const", "let"};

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

// A string literal in double quotes holding these bytes as they stand in a
// regular expression's source, written so that brv reads it right: a
// backslash before the closing quote is given by its code.
std::string quotedSource(std::string_view bytes) {
    std::string s = "\"";
    for (const char c : bytes) {
        if (c == '\\') s += "\\\\";
        else if (c == '"') s += "\\x22";
        else if (c == '\'') s += "\\x27";
        else s += c;
    }
    if (s.size() >= 3 && s.ends_with("\\\\")) s.replace(s.size() - 2, 2, "\\x5c");
    s += '"';
    return s;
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

}  // namespace

std::string newRegExpFor(std::string_view literal) {
    const std::size_t close = literal.rfind('/');
    if (close == 0 || close == std::string_view::npos) return {};
    std::string with = "new RegExp(" + quotedSource(literal.substr(1, close - 1));
    if (close + 1 < literal.size()) with += ", \"" + std::string(literal.substr(close + 1)) + "\"";
    with += ")";
    return with;
}

namespace {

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
        const bool spanComesThrough = comesThrough(spanBegin, spanEnd);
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
        return {code, "in place of the " + std::to_string(replacedLines) + " lines from \"" + firstShown.substr(0, 60) +
                          (firstShown.size() > 60 ? "..." : "") + "\" to \"" + lastShown.substr(0, 60) +
                          (lastShown.size() > 60 ? "..." : "") + "\""};
    }
    // Else the replacement alone, and where it goes.
    const std::string code = shown(with, Form::Code);
    if (with.find_first_not_of(" \t") == std::string_view::npos || code != with) return {};
    const std::uint64_t column = from - lineStartOf(text, from) + 1;
    std::string replacedText = shown(viewOf(text, from, std::min(to, from + 80)));
    if (to > from + 80) replacedText += "...";
    const std::string columns = std::to_string(column) + (to > from ? " to " + std::to_string(column + (to - from) - 1) : "");
    return {code, from == to ? "put in at column " + columns + " of its line"
                             : "in place of \"" + replacedText + "\" (columns " + columns + " of its line)"};
}

void Explainer::joinedRewrite(const Stretch& joined) {
    if (rewrites_ == Rewrites::Skip) return;
    // "0 in b": the operand before the word goes in brackets too, though it
    // kept its own token ("0in" is no code all the same).
    Stretch s = joined;
    if (s.inBegin > 0 && isOneOf(inText(in_[s.inBegin]), operatorWords) &&
        in_[s.inBegin - 1].kind == TokenKind::Plain && isNameByte(static_cast<unsigned char>(inText(in_[s.inBegin - 1]).back())))
        --s.inBegin;
    const std::uint64_t from = in_[s.inBegin].start;
    const std::uint64_t to = in_[s.inEnd - 1].end;
    std::string with;
    std::string declared;  // "for (var i in o)": i, declared before the "for"
    std::size_t first = s.inBegin;
    bool blockScoped = false;  // a "const" or "let" became "var"
    // for (var i in o): the declaration goes before the for.
    if (s.inBegin >= 3 && isOneOf(inText(in_[s.inBegin - 1]), std::array<std::string_view, 3>{"var", "let", "const"}) &&
        inText(in_[s.inBegin - 2]) == "(" && inText(in_[s.inBegin - 3]) == "for" && isWord(inText(in_[s.inBegin]))) {
        // Not as the body of an if or loop: there is no way to write it then.
        if (!forStartsAStatement(s.inBegin - 3)) return;
        declared = "var " + std::string(inText(in_[s.inBegin])) + "; ";
    }
    for (std::size_t i = first; i < s.inEnd; ++i) {
        const std::string_view t = inText(in_[i]);
        const bool joinsNext = i + 1 < s.inEnd && isWord(inText(in_[i + 1])) && isNameByte(static_cast<unsigned char>(t.back()));
        const bool joinsPrev = i > first && isWord(t) && isNameByte(static_cast<unsigned char>(inText(in_[i - 1]).back()));
        const std::string_view prev = i > first ? inText(in_[i - 1]) : std::string_view{};
        const std::string_view next = i + 1 < s.inEnd ? inText(in_[i + 1]) : std::string_view{};
        std::string piece(t);
        if (joinsPrev && (isOneOf(prev, operatorWords) || isOneOf(prev, prefixWords)) && !isOneOf(t, operatorWords))
            piece = "(" + piece + ")";
        else if (joinsNext && isOneOf(next, operatorWords) && !isOneOf(t, operatorWords) && !isOneOf(t, prefixWords))
            piece = "(" + piece + ")";
        else if (joinsNext && isOneOf(t, blockDeclarations)) {
            piece = "var";
            blockScoped = true;
        }
        else if (joinsNext && t == "function")
            piece = "function ";
        // The bytes between the tokens, as they were; after "function", the one blank written.
        if (i > first && !with.ends_with("function ")) with += viewOf(p_.in.text, in_[i - 1].end, in_[i].start);
        with += piece;
    }
    if (!declared.empty()) {
        // Whole for head: "for (var i in o)" becomes "var i; for ((i) in (o))".
        const std::uint64_t forAt = in_[s.inBegin - 3].start;
        const std::string head = declared + std::string(viewOf(p_.in.text, forAt, in_[s.inBegin - 1].start));
        // The declaration put before the "for" is a statement of its own: the
        // same only where the "for" starts a statement, not where it is the
        // body of an "if", "else", loop or label (there it would take the
        // "for" out of it).
        const bool wasVar = inText(in_[s.inBegin - 1]) == "var";
        const std::size_t forToken = s.inBegin - 3;
        const std::string_view before = forToken > 0 ? inText(in_[forToken - 1]) : std::string_view{};
        const bool startsStatement = forToken == 0 || in_[forToken - 1].kind == TokenKind::StatementEnd ||
                                     before == "{" || before == "}";
        if (startsStatement)
            tryRewrite(forAt, to, head + with, forAt, to, {}, wasVar && !blockScoped ? Meaning::Kept : Meaning::MayDiffer);
        return;
    }
    // "o.p instanceof X": the brackets go round the whole of "o.p", as
    // "o.(p)" is no code.
    std::uint64_t begin = from;
    const std::string firstBracketed = "(" + std::string(inText(in_[first])) + ")";
    if (with.starts_with(firstBracketed) && first >= 2 && inText(in_[first - 1]) == ".") {
        // (Not after "new", whose operand would change: "new (X().y)".)
        const std::size_t chain = chainStart(first);
        if (chain > 0 && inText(in_[chain - 1]) == "new") return;
        begin = in_[chain].start;
        with = "(" + std::string(viewOf(p_.in.text, begin, from)) + with.substr(1);
    }
    // "var" for "const" or "let" is scoped to the function, not the block.
    const bool declaration = isOneOf(inText(in_[first]), blockDeclarations);
    if (with != viewOf(p_.in.text, begin, to))
        tryRewrite(begin, to, with, begin, to, declaration ? "var is not block-scoped: check that nothing needs that" : "",
                   declaration && s.inEnd - s.inBegin == 2 && begin == from ? Meaning::VarForBlockScoped
                   : declaration || blockScoped                           ? Meaning::MayDiffer
                                                                          : Meaning::Kept);
}

// Whether the "for" at `i` stands in a list of statements, where a
// declaration may go before it: not as the body of an if, else, loop or
// label ("if (x) var i; for (...)" would take the loop out of the if).
bool Explainer::forStartsAStatement(std::size_t i) const {
    if (i == 0) return true;
    const Token& before = in_[i - 1];
    const std::string_view t = inText(before);
    return before.kind == TokenKind::StatementEnd || t == "{" || t == "}";
}

// The first token of the member chain that ends with the name at `i`
// ("a.b[c](d).e" for "e"): names, "." and bracketed groups after a name,
// back to where something else stands before it.
std::size_t Explainer::chainStart(std::size_t i) const {
    // The "(" or "[" that the ")" or "]" at `k` closes, or SIZE_MAX.
    const auto opening = [this](std::size_t k) {
        const std::string_view close = inText(in_[k]);
        const std::string_view open = close == ")" ? "(" : "[";
        for (std::size_t depth = 0;; --k) {
            const std::string_view y = inText(in_[k]);
            if (y == close) ++depth;
            if (y == open && --depth == 0) return k;
            if (k == 0) return SIZE_MAX;
        }
    };
    std::size_t j = i;
    while (j >= 2 && inText(in_[j - 1]) == ".") {
        std::size_t k = j - 2;
        std::size_t group = SIZE_MAX;  // the first bracket of the groups before the "."
        while (inText(in_[k]) == ")" || inText(in_[k]) == "]") {
            group = opening(k);
            if (group == SIZE_MAX) return j;
            if (group == 0) return 0;
            k = group - 1;
        }
        // "(x).y" and "[1].y": the group is where the chain starts.
        if (!isWord(inText(in_[k]))) return group == SIZE_MAX ? j : group;
        j = k;
    }
    return j;
}

void Explainer::literalRewrite(std::size_t i) {
    const Token& t = in_[i];
    const std::string_view text = inText(t);
    if (t.kind == TokenKind::Regex) {
        std::string with = newRegExpFor(text);
        if (!with.empty()) tryRewrite(t.start, t.end, std::move(with), t.start, t.end);
        return;
    }
    if (t.kind == TokenKind::String) {
        // "a\\" ends in an escaped backslash: give that one by its code,
        // in a JSON block as JSON writes it ("\x5c" is no JSON).
        if (text.size() < 4 || text[text.size() - 2] != '\\' || text[text.size() - 3] != '\\') return;
        const std::string_view code = p_.in.asExpression ? "\\u005c" : "\\x5c";
        tryRewrite(t.start, t.end, std::string(text.substr(0, text.size() - 3)) + std::string(code) + text.back(),
                   t.start, t.end);
        return;
    }
    templateRewrite(i);
}

// `a ${b} c` becomes "a " + (b) + " c", when it is not tagged and holds no
// template inside.
void Explainer::templateRewrite(std::size_t i) {
    std::size_t open = i;
    while (open > 0 && !(in_[open].kind == TokenKind::TemplateText && inText(in_[open]) == "`" &&
                         (open == 0 || in_[open - 1].kind != TokenKind::TemplateText)))
        --open;
    if (inText(in_[open]) != "`") return;
    if (open > 0) {
        const std::string_view before = inText(in_[open - 1]);
        if (isWord(before) || before == ")" || before == "]") return;  // a tagged template
    }
    std::string with;
    std::size_t k = open + 1;
    bool closed = false;
    auto join = [&with](std::string_view part) {
        if (!with.empty()) with += " + ";
        with += part;
    };
    while (k < in_.size() && !closed) {
        const Token& t = in_[k];
        const std::string_view text = inText(t);
        if (t.kind == TokenKind::TemplateText && text == "`") {
            closed = true;
            break;
        }
        if (t.kind == TokenKind::TemplateText) {
            std::string part = "\"";
            for (std::size_t b = 0; b < text.size(); ++b) {
                const char c = text[b];
                if (c == '\\' && b + 1 < text.size()) {
                    part += c;
                    part += text[++b];
                } else if (c == '"') part += "\\\"";
                else if (c == '\n') part += "\\n";
                else if (c == '\r') part += "\\r";
                else part += c;
            }
            if (part.size() >= 3 && part.ends_with("\\\\")) part.replace(part.size() - 2, 2, "\\x5c");
            part += '"';
            join(part);
            ++k;
            continue;
        }
        if (text != "${") return;
        // The substitution's tokens up to its "}" at the same depth.
        std::size_t depth = 0;
        std::size_t e = k + 1;
        for (; e < in_.size(); ++e) {
            const std::string_view x = inText(in_[e]);
            if (in_[e].kind == TokenKind::TemplateText) return;
            if (x == "{" || x == "${") ++depth;
            if (x == "}") {
                if (depth == 0) break;
                --depth;
            }
        }
        if (e >= in_.size()) return;
        std::string substitution = "(";
        substitution += viewOf(p_.in.text, std::min(in_[k + 1].start, in_[e].start), in_[e].start);
        substitution += ')';
        join(substitution);
        k = e + 1;
    }
    if (!closed) return;
    if (with.empty() || with[0] != '"') with = "\"\" + " + with;
    // ("${o}" calls o's toString, "" + o its valueOf.)
    tryRewrite(in_[open].start, in_[k].end, std::move(with), in_[open].start, in_[k].end, {}, Meaning::MayDiffer);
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
