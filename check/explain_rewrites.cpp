// The rewrites the explainer offers for words joined, a literal misread and
// a template literal: candidates only, checked once every place is known.
#include <algorithm>
#include <array>
#include <utility>

#include "check/candidate.hpp"
#include "check/explain.hpp"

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
// Words that a line break after them can change ("return" and "break" end
// their statement there, "async" and "let" may stop being keywords), that
// are only keywords in some places, or that start code brv cannot compact
// whatever is done (told once for the file instead).
constexpr std::array<std::string_view, 18> noBreakAfter = {
    "return", "break",   "continue", "throw", "yield", "await", "async", "let",  "const",
    "get",    "set",     "static",   "import", "export", "as",  "from",  "class", "extends"};

}  // namespace

// Words joined that brackets do not part ("var $a" after a "function(",
// which brv writes "var$a"; "do a()", "function $f", a "for (var k in o)"
// that is the body of an if): a line break between the two words, where the
// blanks before any comment were, keeps both the words and what they mean,
// and brv keeps a line break after a word. Not after a word that a line
// break changes, nor one of a construct that brv cannot compact anyway.
void Explainer::lineBreakRewrite(std::size_t first, std::size_t end) {
    std::string with;
    bool broken = false;
    for (std::size_t i = first; i < end; ++i) {
        const std::string_view t = inText(in_[i]);
        if (isOneOf(t, noBreakAfter)) return;
        if (i > first) {
            std::string_view gap = viewOf(p_.in.text, in_[i - 1].end, in_[i].start);
            const bool joins = isWord(t) && isNameByte(static_cast<unsigned char>(inText(in_[i - 1]).back()));
            if (joins && !gap.empty() && gap.front() != '\n' && gap.front() != '\r') {
                while (!gap.empty() && (gap.front() == ' ' || gap.front() == '\t')) gap.remove_prefix(1);
                with += '\n';
                broken = true;
            }
            with += gap;
        }
        with += t;
    }
    if (broken) tryRewrite(in_[first].start, in_[end - 1].end, std::move(with), in_[first].start, in_[end - 1].end);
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
        // (After "else" or a label, a line break parts the words instead.)
        if (controlChainStart(s.inBegin - 3) == SIZE_MAX) return lineBreakRewrite(first, s.inEnd);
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
        // The declaration put before the "for" is a statement of its own,
        // where one may stand ("if (x) var i; for (...)" would take the loop
        // out of the if): "var" declares for the whole function wherever it
        // stands.
        const std::size_t chain = controlChainStart(s.inBegin - 3);
        const std::uint64_t chainAt = in_[chain].start;
        const std::string head = declared + std::string(viewOf(p_.in.text, chainAt, in_[s.inBegin - 1].start));
        const bool wasVar = inText(in_[s.inBegin - 1]) == "var";
        tryRewrite(chainAt, to, head + with, chainAt, to, {}, wasVar && !blockScoped ? Meaning::Kept : Meaning::MayDiffer);
        return lineBreakRewrite(first, s.inEnd);
    }
    // "o.p instanceof X": the brackets go round the whole of "o.p", as
    // "o.(p)" is no code.
    std::uint64_t begin = from;
    const std::string firstBracketed = "(" + std::string(inText(in_[first])) + ")";
    if (with.starts_with(firstBracketed) && first >= 2 && inText(in_[first - 1]) == ".") {
        // (Not after "new", whose operand would change: "new (X().y)".)
        const std::size_t chain = chainStart(first);
        if (chain > 0 && inText(in_[chain - 1]) == "new") return lineBreakRewrite(first, s.inEnd);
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
    // Where the brackets do not come through brv ("a in new B()" gives
    // "(a)innew B()"), the words on lines of their own.
    lineBreakRewrite(first, s.inEnd);
}

// Signs that join once the blanks are gone ("a + ++b" gives "a+++b", "a - -b"
// gives "a--b"): the operand the second begins goes in brackets. After a
// "+" or "-", binary or not, a sign begins an operand; after "++" or "--"
// it may be a binary operator, and is left.
void Explainer::signsRewrite(const Stretch& s) {
    if (rewrites_ == Rewrites::Skip || s.inEnd - s.inBegin < 2) return;
    const std::string_view before = inText(in_[s.inBegin]);
    const std::string_view sign = inText(in_[s.inBegin + 1]);
    if (before != "+" && before != "-") return;
    if (sign != "+" && sign != "-" && sign != "++" && sign != "--" && sign != "!" && sign != "~") return;
    const std::size_t end = operandEnd(p_.in.text, in_, s.inBegin + 1);
    if (end == 0) return;
    const std::uint64_t from = in_[s.inBegin + 1].start;
    const std::uint64_t to = in_[end - 1].end;
    std::string bracketed = "(";
    bracketed += viewOf(p_.in.text, from, to);
    bracketed += ')';
    tryRewrite(from, to, std::move(bracketed), in_[s.inBegin].start, to);
}

// Where the statement that holds the "for" at `i` starts, as the body of
// if, while, for or with heads and "do"s before it, back to one that stands
// in a list of statements: a declaration may go before that one. SIZE_MAX
// after "else" or a label, where it cannot ("l: var i; for" labels the
// declaration, and "continue l" no longer has a loop).
std::size_t Explainer::controlChainStart(std::size_t i) const {
    for (;;) {
        if (i == 0) return i;
        const Token& before = in_[i - 1];
        const std::string_view t = inText(before);
        if (before.kind == TokenKind::StatementEnd || t == "{" || t == "}") return i;
        if (t == "do") {
            --i;
            continue;
        }
        if (t != ")") return SIZE_MAX;
        const std::size_t open = openerOf(p_.in.text, in_, i - 1);
        if (open == SIZE_MAX || open == 0) return SIZE_MAX;
        const std::string_view keyword = inText(in_[open - 1]);
        if (keyword != "if" && keyword != "while" && keyword != "for" && keyword != "with") return SIZE_MAX;
        i = open - 1;
    }
}

// The first token of the member chain that ends with the name at `i`
// ("a.b[c](d).e" for "e"): names, "." and bracketed groups after a name,
// back to where something else stands before it.
std::size_t Explainer::chainStart(std::size_t i) const {
    const auto opening = [this](std::size_t k) { return openerOf(p_.in.text, in_, k); };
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

}  // namespace brv
