// The compactor's byte-level rules, shared by the step-by-step pass and the
// wide scan of plain code: pattern tests on the input, the keyword tests,
// and the rules for blanks, line feeds and braces.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brv::rules {

inline bool isLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
inline bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool isBlankOrBreak(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
inline unsigned char folded(unsigned char b) { return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b; }

// The input and its pattern tests. A pattern that would need bytes past
// the end does not match; nothing past the end is ever read.
struct Input {
    const unsigned char* bytes;
    std::uint64_t end;

    unsigned char operator[](std::uint64_t at) const { return bytes[at]; }
    bool matches(std::uint64_t at, std::string_view pattern) const {
        return end - at >= pattern.size() && std::memcmp(bytes + at, pattern.data(), pattern.size()) == 0;
    }
    // ASCII letters compared in either case; `pattern` is lower case.
    bool matchesFolded(std::uint64_t at, std::string_view pattern) const {
        if (end - at < pattern.size()) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (folded(bytes[at + i]) != static_cast<unsigned char>(pattern[i])) return false;
        return true;
    }
    bool nextIs(std::uint64_t at, unsigned char b) const { return at + 1 < end && bytes[at + 1] == b; }
    // After "function", a blank survives only before a letter or "_".
    bool nameFollows(std::uint64_t at) const {
        return at + 1 < end && (isLetter(bytes[at + 1]) || bytes[at + 1] == '_');
    }
    // The first `b` in [from, to), or `to`.
    std::uint64_t find(std::uint64_t from, std::uint64_t to, unsigned char b) const {
        const void* hit = std::memchr(bytes + from, b, to - from);
        return hit == nullptr ? to : static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - bytes);
    }
    // The first `a` or `b` from `from` on, or the end. Searched a stretch
    // at a time, so that the cost stays in proportion to the distance even
    // where one of the two bytes is far away.
    std::uint64_t findEither(std::uint64_t from, unsigned char a, unsigned char b) const {
        constexpr std::uint64_t stretch = 256;
        while (from < end) {
            const std::uint64_t to = end - from > stretch ? from + stretch : end;
            const std::uint64_t hit = find(from, find(from, to, a), b);
            if (hit < to) return hit;
            from = to;
        }
        return end;
    }
};

// Spaced keywords keep one blank after them when a blank, tab or line
// break follows. Tested in this order (throw before typeof; the rest differ
// in their first letter, so no two entries can match at the same place).
constexpr std::array<std::string_view, 5> spacedKeywords = {"var", "new", "throw", "typeof", "case"};

// The four words tested by name, each with a rule of its own.
constexpr std::string_view functionWord = "function";
constexpr std::string_view elseWord = "else";
constexpr std::string_view returnWord = "return";
constexpr std::string_view breakWord = "break";

// The word tests of the compaction step, in their order: the spaced
// keywords, then "function", "else", "return" and "break".
enum class WordTest : unsigned char { None, SpacedKeyword, Function, Else, Return, Break };

struct WordMatch {
    WordTest test = WordTest::None;
    std::string_view text;
};

namespace words {

struct Entry {
    std::string_view text;
    WordTest test;
    std::uint64_t bytes;  // the text as loaded from memory on a little-endian machine
    std::uint64_t mask;   // the bytes of the text in such a load
};

constexpr Entry entry(std::string_view text, WordTest test) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) bytes |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    const std::uint64_t mask = text.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * text.size())) - 1;
    return {text, test, bytes, mask};
}

constexpr std::array<Entry, 9> all = {
    entry(spacedKeywords[0], WordTest::SpacedKeyword), entry(spacedKeywords[1], WordTest::SpacedKeyword),
    entry(spacedKeywords[2], WordTest::SpacedKeyword), entry(spacedKeywords[3], WordTest::SpacedKeyword),
    entry(spacedKeywords[4], WordTest::SpacedKeyword), entry(functionWord, WordTest::Function),
    entry(elseWord, WordTest::Else),                   entry(returnWord, WordTest::Return),
    entry(breakWord, WordTest::Break)};

// The spaced keywords and the four words by first letter. No two share a
// first letter but throw and typeof, which the second letter tells apart,
// so one word at most can match at any place, and testing that one is
// testing them all in their order.
constexpr std::array<unsigned char, 256> makeByFirstLetter() {
    std::array<unsigned char, 256> index{};
    for (auto& i : index) i = 0xff;
    for (unsigned char i = 0; i < all.size(); ++i) {
        auto& slot = index[static_cast<unsigned char>(all[i].text[0])];
        if (slot == 0xff) slot = i;
    }
    return index;
}
constexpr std::array<unsigned char, 256> byFirstLetter = makeByFirstLetter();

}  // namespace words

// Which word test matches at `at`. The one word the first letter allows is
// compared with one load where eight bytes remain.
inline WordMatch wordAt(const Input& in, std::uint64_t at) {
    unsigned char index = words::byFirstLetter[in[at]];
    if (index == 0xff) return {};
    if (in[at] == 't' && in.nextIs(at, 'y')) ++index;  // typeof follows throw in the table
    const words::Entry& word = words::all[index];
    bool same;
    if (std::endian::native == std::endian::little && in.end - at >= 8) {
        std::uint64_t loaded;
        std::memcpy(&loaded, in.bytes + at, 8);
        same = (loaded & word.mask) == word.bytes;
    } else {
        same = in.matches(at, word.text);
    }
    if (!same) return {};
    if (word.test == WordTest::SpacedKeyword) {
        // A spaced keyword counts only before a blank, tab or line break. The
        // test is not anchored at a word start: the "new" of "renew x" matches too.
        const std::uint64_t after = at + word.text.size();
        if (after >= in.end || !isBlankOrBreak(in[after])) return {};
    }
    return {word.test, word.text};
}

inline bool keywordAt(const Input& in, std::uint64_t at) { return wordAt(in, at).test != WordTest::None; }

// The pass's own tests on a Code byte, taken before compaction sees it, in
// their order. The first byte decides between them, and "</script" is
// tested before "<!--", "//" before "/*".
enum class CodeTest : unsigned char { None, ScriptEnd, LineComment, HtmlOpener, BlockComment, DoubleQuote, SingleQuote };

inline CodeTest codeTestAt(const Input& in, std::uint64_t at) {
    switch (in[at]) {
        case '<':
            if (in.matchesFolded(at, "</script")) return CodeTest::ScriptEnd;
            return in.matches(at, "<!--") ? CodeTest::HtmlOpener : CodeTest::None;
        case '/':
            if (in.nextIs(at, '/')) return CodeTest::LineComment;
            return in.nextIs(at, '*') ? CodeTest::BlockComment : CodeTest::None;
        case '"': return CodeTest::DoubleQuote;
        case '\'': return CodeTest::SingleQuote;
        default: return CodeTest::None;
    }
}

// A backslash before a line break continues a literal on the next line:
// the length of such a continuation at `at` (3 for "\␍⏎", 2 for "\⏎"), or 0.
inline std::uint64_t continuationAt(const Input& in, std::uint64_t at) {
    if (in[at] != '\\') return 0;
    if (in.matches(at, "\\\r\n")) return 3;
    return in.nextIs(at, '\n') ? 2 : 0;
}

// Whether a literal's own quote at `at` closes it. Only the one byte before
// is looked at, so in "a\\" the quote after the escaped backslash does not.
inline bool closesLiteral(const Input& in, std::uint64_t at) { return at > 0 && in[at - 1] != '\\'; }

// The end of the output while a loop writes to it, kept in locals.
struct Tail {
    unsigned char* const start;
    unsigned char* end;

    bool empty() const { return end == start; }
    unsigned char last() const { return end[-1]; }
    void put(unsigned char b) { *end++ = b; }
    void takeBack() { --end; }
};

// Blank or tab. Cleared flags mean the blank goes; "function" keeps its
// blank only before a name: "function f" stays, "function (" and
// "function $f" lose it.
inline void blankRule(bool& spaceAfterKeyword, bool& functionHead, Tail& out, bool nameFollows) {
    if (!spaceAfterKeyword) return;
    spaceAfterKeyword = false;
    if (!functionHead) {
        out.put(' ');
        return;
    }
    functionHead = false;
    if (nameFollows) out.put(' ');
}

// Line feed. Only one byte is taken back, so a line holding only ";"
// leaves two line feeds in a row: "a;⏎;⏎b" gives "a⏎⏎b".
inline void lineFeedRule(Tail& out) {
    if (!out.empty() && (out.last() == '\n' || out.last() == ';' || out.last() == ' ')) out.takeBack();
    if (!out.empty() && out.last() != ',' && out.last() != '{' && out.last() != '}') out.put('\n');
}

// "{" and "}" pull up the line they start: "x⏎}" gives "x}".
inline void braceRule(Tail& out, unsigned char b) {
    if (!out.empty() && out.last() == '\n') out.takeBack();
    out.put(b);
}

}  // namespace brv::rules
