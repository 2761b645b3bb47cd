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
};

// Spaced keywords keep one blank after them when a blank or tab follows.
// Tested in this order (throw before typeof; the rest differ in their first
// letter, so no two entries can match at the same place).
constexpr std::array<std::string_view, 5> spacedKeywords = {"var", "new", "throw", "typeof", "case"};

// The word tests of the compaction step, in their order: the spaced
// keywords, then "function", "else", "return" and "break".
enum class WordTest : unsigned char { None, SpacedKeyword, Function, Else, Return, Break };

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
    entry(spacedKeywords[4], WordTest::SpacedKeyword), entry("function", WordTest::Function),
    entry("else", WordTest::Else),                     entry("return", WordTest::Return),
    entry("break", WordTest::Break)};

// No two words share a first letter but throw and typeof, which the second
// letter tells apart; so one entry at most can match at any place.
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

// Which word test matches at `at`. The one entry the first letters allow
// is compared with one load where eight bytes remain.
inline WordTest wordAt(const Input& in, std::uint64_t at) {
    unsigned char index = words::byFirstLetter[in[at]];
    if (index == 0xff) return WordTest::None;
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
    if (!same) return WordTest::None;
    if (word.test == WordTest::SpacedKeyword) {
        // A spaced keyword counts only before a blank, tab or line break. The
        // test is not anchored at a word start: the "new" of "renew x" matches too.
        const std::uint64_t after = at + word.text.size();
        if (after >= in.end || !isBlankOrBreak(in[after])) return WordTest::None;
    }
    return word.test;
}

inline bool keywordAt(const Input& in, std::uint64_t at) { return wordAt(in, at) != WordTest::None; }

// Whether the pass's own Code tests (end tag, comment opener, literal)
// take the byte at `at` before compaction sees it.
inline bool codeTestTakes(const Input& in, std::uint64_t at) {
    switch (in[at]) {
        case '/': return in.nextIs(at, '/') || in.nextIs(at, '*');
        case '<': return in.matchesFolded(at, "</script") || in.matches(at, "<!--");
        case '"':
        case '\'': return true;
        default: return false;
    }
}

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
