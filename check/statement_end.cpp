/*
 * Judges from raw bytes whether a statement or declaration may end without a semicolon at a given
 * offset. Both end tests first call nextToken, which skips blanks and comments and remembers
 * whether a line break was among them. A closing brace, a semicolon or the limit then settles the
 * answer at once; otherwise a line break is required, and the first bytes of the next token
 * decide. No state is kept between calls, and offsets are expected not to lie past the limit.
 */
#include "check/statement_end.hpp"

#include "check/text.hpp"

namespace brv {
namespace {

// Bytes [at, at + n) equal `word`, within `limit`.
bool startsWith(std::span<const unsigned char> text, std::uint32_t at, std::uint32_t limit, const char* word,
                std::uint32_t n) {
    // Written as a subtraction so that a large offset cannot wrap around; this needs at <= limit.
    if (limit - at < n) return false;
    for (std::uint32_t i = 0; i < n; ++i)
        if (text[at + i] != static_cast<unsigned char>(word[i])) return false;
    return true;
}

// A whole word at `at`: not followed by a name byte.
bool wordAt(std::span<const unsigned char> text, std::uint32_t at, std::uint32_t limit, const char* word,
            std::uint32_t n) {
    return startsWith(text, at, limit, word, n) && (at + n == limit || !isNameByte(text[at + n]));
}

// U+2028 and U+2029 end lines too; other Unicode blanks are only blanks.
unsigned unicodeBlank(std::span<const unsigned char> text, std::uint32_t at, std::uint32_t limit, bool& lineBreak) {
    // Gives the byte length of the blank at this offset, or 0 if there is none. The first byte is
    // read unchecked, so the caller must ensure at < limit.
    const unsigned char b = text[at];
    if (b == 0xC2 && limit - at >= 2 && text[at + 1] == 0xA0) return 2;
    if (b == 0xEF && limit - at >= 3 && text[at + 1] == 0xBB && text[at + 2] == 0xBF) return 3;
    if (b == 0xE2 && limit - at >= 3 && text[at + 1] == 0x80) {
        const unsigned char c = text[at + 2];
        if (c == 0xA8 || c == 0xA9) {
            lineBreak = true;
            return 3;
        }
        // With E2 80 before it, a third byte of 80 to 8B is U+2000 to U+200B, and AF is U+202F.
        if (c <= 0x8B || c == 0xAF) return 3;
    }
    if (b == 0xE2 && limit - at >= 3 && text[at + 1] == 0x81 && (text[at + 2] == 0x9F || text[at + 2] == 0xA0))
        return 3;
    if (b == 0xE3 && limit - at >= 3 && text[at + 1] == 0x80 && text[at + 2] == 0x80) return 3;
    return 0;
}

}  // namespace

NextToken nextToken(std::span<const unsigned char> text, std::uint32_t from, std::uint32_t limit) {
    bool lineBreak = false;
    std::uint32_t at = from;
    while (at < limit) {
        const unsigned char b = text[at];
        if (b == '\n' || b == '\r') {
            lineBreak = true;
            ++at;
        } else if (b == ' ' || b == '\t' || b == '\v' || b == '\f') {
            ++at;
        } else if (b == '/' && at + 1 < limit && text[at + 1] == '/') {
            while (at < limit && text[at] != '\n') ++at;
        } else if (b == '/' && at + 1 < limit && text[at + 1] == '*') {
            at += 2;
            while (at < limit && !(text[at] == '*' && at + 1 < limit && text[at + 1] == '/')) {
                if (text[at] == '\n' || text[at] == '\r') lineBreak = true;
                ++at;
            }
            // A comment that is never closed takes everything up to the limit.
            at = at < limit ? at + 2 : limit;
        } else if (startsWith(text, at, limit, "<!--", 4) || (lineBreak && startsWith(text, at, limit, "-->", 3))) {
            // The old HTML comment markers are line comments in scripts.
            while (at < limit && text[at] != '\n') ++at;
        } else if (const unsigned n = unicodeBlank(text, at, limit, lineBreak); n > 0) {
            at += n;
        } else {
            break;
        }
    }
    return {at, lineBreak};
}

bool continuesLineBefore(std::span<const unsigned char> text, std::uint32_t at, std::uint32_t limit) {
    if (at >= limit) return false;
    // A zero stands for no next byte and matches none of the tests below.
    const unsigned char next = at + 1 < limit ? text[at + 1] : 0;
    switch (text[at]) {
        case '(': case '[': case '`': case ',': case ':': case '?': case '=': case '*': case '%':
        case '<': case '>': case '&': case '|': case '^': case '/':
            return true;
        // A dot before a digit starts a number: ".5" gives false, ".x" gives true.
        case '.': return !(next >= '0' && next <= '9');
        case '+': return next != '+';
        case '-': return next != '-';
        case '!': return next == '=';
        // The whole-word test keeps a name such as "index" from counting as "in".
        case 'i': return wordAt(text, at, limit, "in", 2) || wordAt(text, at, limit, "instanceof", 10);
        default: return false;
    }
}

bool statementEndsAt(std::span<const unsigned char> text, std::uint32_t end, std::uint32_t limit) {
    const NextToken next = nextToken(text, end, limit);
    if (next.offset >= limit) return true;
    const unsigned char b = text[next.offset];
    if (b == '}' || b == ';') return true;
    if (!next.lineBreakBefore) return false;
    return !continuesLineBefore(text, next.offset, limit);
}

bool declarationEndsAt(std::span<const unsigned char> text, std::uint32_t end, std::uint32_t limit) {
    const NextToken next = nextToken(text, end, limit);
    if (next.offset >= limit) return true;
    const unsigned char b = text[next.offset];
    if (b == '}' || b == ';') return true;
    // After "var a", a next line "(b)" gives true here, while statementEndsAt gives false for it.
    return next.lineBreakBefore && b != ',' && b != '=';
}

}  // namespace brv
