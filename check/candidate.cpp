/*
 * Spells a regular expression literal as a new RegExp call, and finds where bracket pairs and
 * operands end in a token list. The token walks read each token's bytes from the text, so the text
 * and tokens passed in must belong together. operandEnd jumps over bracketed groups with closerOf,
 * turning its SIZE_MAX for no match into its own 0.
 */
#include "check/candidate.hpp"

#include <algorithm>
#include <iterator>

#include "check/text.hpp"

namespace brv {
namespace {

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
    // Each backslash was doubled above, so this pair is one source backslash; \x5c gives the same
    // character with no backslash next to the closing quote.
    if (s.size() >= 3 && s.ends_with("\\\\")) s.replace(s.size() - 2, 2, "\\x5c");
    s += '"';
    return s;
}

}  // namespace

// /a\"b/g becomes new RegExp("a\\\x22b", "g"), whose string reads as a\"b again. The split is at
// the last slash, so slashes inside the pattern stay in it.
std::string newRegExpFor(std::string_view literal) {
    const std::size_t close = literal.rfind('/');
    if (close == 0 || close == std::string_view::npos) return {};
    std::string with = "new RegExp(" + quotedSource(literal.substr(1, close - 1));
    if (close + 1 < literal.size()) with += ", \"" + std::string(literal.substr(close + 1)) + "\"";
    with += ")";
    return with;
}

namespace {

constexpr std::string_view openers = "([{";
constexpr std::string_view closers = ")]}";

}  // namespace

std::size_t closerOf(std::span<const unsigned char> text, std::span<const Token> tokens, std::size_t k) {
    const std::string_view open = viewOf(text, tokens[k].start, tokens[k].end);
    const std::size_t kind = open.size() == 1 ? openers.find(open[0]) : std::string_view::npos;
    if (kind == std::string_view::npos) return SIZE_MAX;
    // The walk starts on the opener itself, so depth is 1 before a closer can lower it and doesn't
    // wrap. For ( [ ( ) ] ) from 0, depth goes 1, 2, 1, 0 and the result is 5.
    for (std::size_t depth = 0; k < tokens.size(); ++k) {
        const std::string_view b = viewOf(text, tokens[k].start, tokens[k].end);
        if (b == open) ++depth;
        if (b.size() == 1 && b[0] == closers[kind] && --depth == 0) return k;
    }
    return SIZE_MAX;
}

std::size_t openerOf(std::span<const unsigned char> text, std::span<const Token> tokens, std::size_t k) {
    const std::string_view close = viewOf(text, tokens[k].start, tokens[k].end);
    const std::size_t kind = close.size() == 1 ? closers.find(close[0]) : std::string_view::npos;
    if (kind == std::string_view::npos) return SIZE_MAX;
    for (std::size_t depth = 0;; --k) {
        const std::string_view b = viewOf(text, tokens[k].start, tokens[k].end);
        if (b == close) ++depth;
        if (b.size() == 1 && b[0] == openers[kind] && --depth == 0) return k;
        // k is unsigned, so the walk has to end here, before --k would wrap past the first token.
        if (k == 0) return SIZE_MAX;
    }
}

std::size_t operandEnd(std::span<const unsigned char> text, std::span<const Token> tokens, std::size_t k) {
    const auto at = [&](std::size_t i) { return viewOf(text, tokens[i].start, tokens[i].end); };
    const auto plain = [&](std::size_t i) { return i < tokens.size() && tokens[i].kind == TokenKind::Plain; };
    // The index past the bracket that closes the one at `open`; 0 if none.
    const auto closed = [&](std::size_t open) -> std::size_t {
        const std::size_t close = closerOf(text, tokens, open);
        // 0 is free to mean none: a closer comes after its opener, so the index past it is at
        // least 2.
        return close == SIZE_MAX ? 0 : close + 1;
    };
    static constexpr std::string_view prefixes[] = {"!", "-", "+", "~", "++", "--", "typeof", "void", "delete"};
    while (plain(k) && std::find(std::begin(prefixes), std::end(prefixes), at(k)) != std::end(prefixes)) ++k;
    if (k >= tokens.size() || tokens[k].kind == TokenKind::StatementEnd || tokens[k].kind == TokenKind::TemplateText)
        return 0;
    if (plain(k)) {
        const std::string_view t = at(k);
        const auto first = static_cast<unsigned char>(t[0]);
        if (t == "(" || t == "[") {
            k = closed(k);
            if (k == 0) return 0;
        } else if ((isNameByte(first) || first == '.') && t != "function" && t != "new" && t != "class") {
            ++k;
        } else {
            return 0;
        }
    } else {
        ++k;  // a string or regular expression
    }
    // For -a.b(c) + d from 0, the prefix loop moves k to 1, the name to 2, .b to 4 and the call to
    // 7, where + ends the operand.
    for (;;) {
        if (plain(k) && at(k) == "." && plain(k + 1) && isNameByte(static_cast<unsigned char>(at(k + 1)[0]))) {
            k += 2;
        } else if (plain(k) && (at(k) == "(" || at(k) == "[")) {
            k = closed(k);
            if (k == 0) return 0;
        } else if (k < tokens.size() &&
                   (tokens[k].kind == TokenKind::TemplateText || at(k) == "?." || at(k) == "++" || at(k) == "--")) {
            // These still belong to the operand, so returning k here would cut it short.
            return 0;
        } else {
            return k;
        }
    }
}

}  // namespace brv
