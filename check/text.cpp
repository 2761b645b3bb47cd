/*
 * Finds line bounds and line and column numbers in a byte buffer, and turns stretches of it into
 * printable text for reports. The two line-bound searches take a distance limit, and both the
 * running line counter and the snippet builder rest on them. A snippet is cut out in raw offsets
 * first and escaped only afterwards, so its caret is measured on the escaped text. Apart from
 * `LineCounter`, which carries its position from one call to the next, nothing here keeps state.
 */
#include "check/text.hpp"

#include <algorithm>
#include <cstring>

namespace brv {

// Searches [stop, at), so a line feed at `at` itself counts as the end of its own line: in
// "ab\ncd", offset 2 gives 0 and offset 4 gives 3.
std::uint64_t lineStartOf(std::span<const unsigned char> text, std::uint64_t at, std::uint64_t most) {
    const std::uint64_t stop = at > most ? at - most : 0;
    const void* lineFeed = ::memrchr(text.data() + stop, '\n', static_cast<std::size_t>(at - stop));
    return lineFeed == nullptr ? stop
                               : static_cast<std::uint64_t>(static_cast<const unsigned char*>(lineFeed) - text.data()) + 1;
}

std::uint64_t lineEndOf(std::span<const unsigned char> text, std::uint64_t at, std::uint64_t most) {
    // Compares the distance left rather than `at + most`, which would wrap with the default limit.
    // `at` must not be past the end, or the subtraction wraps.
    const std::uint64_t stop = text.size() - at > most ? at + most : text.size();
    const void* end = std::memchr(text.data() + at, '\n', static_cast<std::size_t>(stop - at));
    return end == nullptr ? stop : static_cast<std::uint64_t>(static_cast<const unsigned char*>(end) - text.data());
}

std::string lineAndColumn(std::span<const unsigned char> text, std::uint64_t offset) {
    // Counted, not stepped through: a check of many stops asks this for each.
    const auto upTo = text.first(static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size())));
    const auto line = 1 + static_cast<std::uint64_t>(std::count(upTo.begin(), upTo.end(), '\n'));
    // The distance back to the last line feed, or the whole length if there is none: "ab\ncd" at
    // offset 4 gives 1, hence "2:2".
    const auto start = static_cast<std::uint64_t>(std::find(upTo.rbegin(), upTo.rend(), '\n') - upTo.rbegin());
    return std::to_string(line) + ":" + std::to_string(start + 1);
}

std::string LineCounter::lineAndColumn(std::uint64_t offset) {
    offset = std::min<std::uint64_t>(offset, text_.size());
    // An offset before the last one can't be counted on from there, so the count starts over.
    if (offset < at_) at_ = lines_ = lineStart_ = 0;
    const auto from = text_.begin() + static_cast<std::ptrdiff_t>(at_);
    const auto to = text_.begin() + static_cast<std::ptrdiff_t>(offset);
    lines_ += static_cast<std::uint64_t>(std::count(from, to, '\n'));
    // A line feed since the last offset starts a line after it.
    if (const std::uint64_t start = lineStartOf(text_, offset, offset - at_); start > at_) lineStart_ = start;
    at_ = offset;
    return std::to_string(lines_ + 1) + ":" + std::to_string(offset - lineStart_ + 1);
}

std::string shown(std::string_view bytes, Form form) {
    std::string s;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        // Unsigned, so that bytes from 0x80 up don't pass for control bytes below 0x20 where
        // `char` is signed.
        const auto b = static_cast<unsigned char>(c);
        const bool snippet = form == Form::Snippet;
        if (b == '\n') s += "\\n";
        else if (b == '\r') s += "\\r";
        else if (b == '\t' && !snippet) s += c;
        else if (b == '\t') s += "\\t";
        else if (b == '\\' && snippet) s += "\\\\";
        else if (b == 0xE2 && snippet && bytes.size() - at >= 3 && bytes[at + 1] == '\x80' &&
                 (bytes[at + 2] == '\xA8' || bytes[at + 2] == '\xA9')) {
            s += bytes[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // The loop's own step passes the third byte of the sequence.
            at += 2;
        }
        else if (b < 0x20 || b == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            s += hex[b >> 4];
            s += hex[b & 15];
        } else s += c;
    }
    return s;
}

std::string shownLine(std::string_view line, Form form) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    constexpr std::size_t most = 400;
    // The limit is on the bytes before escaping, so the result can be longer than that.
    if (line.size() > most) return shown(line.substr(0, most), form) + "...";
    return shown(line, form);
}

std::string snippetAt(std::span<const unsigned char> text, std::uint64_t offset) {
    return snippetWithCaret(text, offset).text;
}

Snippet snippetWithCaret(std::span<const unsigned char> text, std::uint64_t offset) {
    if (text.empty()) return {};
    offset = std::min<std::uint64_t>(offset, text.size());
    constexpr std::uint64_t before = 30, after = 40;
    std::uint64_t begin = lineStartOf(text, offset, before);
    if (begin == offset && offset > 0) begin = lineStartOf(text, offset - 1, before);  // at a line's start: the line before too
    // The search from `offset - 1` can reach 31 bytes back; this holds it to 30.
    begin = std::max(begin, offset > before ? offset - before : 0);
    std::uint64_t end = lineEndOf(text, offset, after);
    // An end this close, short of the text's end, is a line feed, so `end + 1` is still within the
    // text.
    if (end - offset < 3 && end < text.size()) end = lineEndOf(text, end + 1, after);  // at a line's end: the next line too
    end = std::min(end, offset + after);
    // Not in the middle of a UTF-8 sequence.
    while (begin > 0 && begin < offset && (text[begin] & 0xC0) == 0x80) ++begin;
    while (end < text.size() && end > offset && (text[end] & 0xC0) == 0x80) --end;
    std::string s = shown(viewOf(text, begin, end));
    // Escapes widen the text, so the caret is the escaped length of what precedes it: after one
    // tab it is 2, not 1.
    std::size_t caret = shown(viewOf(text, begin, offset)).size();
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {s, caret};
    // A caret within the stripped indentation moves to the first byte shown.
    return {s.substr(first), caret >= first ? caret - first : 0};
}

}  // namespace brv
