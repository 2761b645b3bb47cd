// Bytes as text, as the checker reads and shows them: views, name bytes,
// ASCII case, lines and columns, and the snippets and lines of a report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brv {

// The longest stretch of code that a rewrite is checked on, or that is read
// as one run of words: past it (minified code) the work per place would grow
// with the line.
constexpr std::uint64_t longLine = 4096;

inline std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

inline std::string_view viewOf(std::span<const unsigned char> text, std::uint64_t start, std::uint64_t end) {
    return {reinterpret_cast<const char*>(text.data() + start), static_cast<std::size_t>(end - start)};
}

// A byte that may be part of a name: brv's rules and the language agree on
// these, taking every byte of a UTF-8 sequence as one.
inline bool isNameByte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '$' ||
           b >= 0x80;
}

// A token's text that is a word (a name, keyword or number).
inline bool isWord(std::string_view token) {
    return !token.empty() && isNameByte(static_cast<unsigned char>(token[0]));
}

// ASCII case folding, as HTML folds tag and attribute names.
inline unsigned char asciiLower(unsigned char b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
}

// The start of the line `at` is on, and its end (the line feed, or the end),
// looked for at most `most` bytes away (the byte there where it is further):
// on code that is all one line, a look at the whole line for every place on
// it would make the work grow with the square of the line's length.
std::uint64_t lineStartOf(std::span<const unsigned char> text, std::uint64_t at, std::uint64_t most = UINT64_MAX);
std::uint64_t lineEndOf(std::span<const unsigned char> text, std::uint64_t at, std::uint64_t most = UINT64_MAX);

// "LINE:COL" of an offset, both 1-based, the column in bytes.
std::string lineAndColumn(std::span<const unsigned char> text, std::uint64_t offset);

// The same for offsets asked for mostly in increasing order (the stops of a
// check, thousands in a minified file): counted on from the last one asked,
// not from the start, so that all of them take one look at the text.
class LineCounter {
public:
    explicit LineCounter(std::span<const unsigned char> text) : text_(text) {}
    std::string lineAndColumn(std::uint64_t offset);

private:
    std::span<const unsigned char> text_;
    std::uint64_t at_ = 0;         // counted up to here
    std::uint64_t lines_ = 0;      // the line feeds before it
    std::uint64_t lineStart_ = 0;  // where the line it is on starts
};

// Bytes as they can be shown on one line of a report. A snippet writes a
// line feed as \n, a carriage return as \r, a tab as \t, U+2028 and U+2029
// as \u2028 and \u2029, other control bytes as \xHH and a backslash as \\,
// so that every escape reads one way. A rewrite is code, to be put in place
// of its line: its tabs and backslashes are kept.
enum class Form : unsigned char { Snippet, Code };
std::string shown(std::string_view bytes, Form form = Form::Snippet);

// A line of a rewrite, trimmed of its indentation and held to a length.
std::string shownLine(std::string_view line, Form form = Form::Snippet);

// A snippet of `text` around `offset`: the rest of its line, or of the next
// line when the offset ends one, at most a few dozen bytes, with control
// bytes written as escapes.
std::string snippetAt(std::span<const unsigned char> text, std::uint64_t offset);

// The same snippet, and where `offset` stands in it, in bytes as shown: the
// column a caret under it goes in.
struct Snippet {
    std::string text;
    std::size_t caret = 0;
};
Snippet snippetWithCaret(std::span<const unsigned char> text, std::uint64_t offset);

}  // namespace brv
