// The progress text of a run that takes one step per byte: "0\r1\r2\r...",
// the numbers 0 to count - 1, each followed by a carriage return, built as
// fast as this machine allows and handed out in blocks of 128 to 260 KB.
//
// How: the tables of compact/line_table.hpp, the same the progress line
// cuts its pieces from. The numbers below 10000 are one fixed text; from
// there, a table of whole groups of ten thousand lines is laid out once per
// digit count, handed out whole, and moved on to the next groups in place
// by one byte-wise vector addition over it: one 16-byte load, add and store
// per 16 bytes of text, whatever the digit count. The floor runs the tables
// whole, the least any run must do to make the text; brv cuts them into
// pieces around its steps of several bytes.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "compact/line_table.hpp"

namespace brv::bench {

namespace countlines {

// The block, 16-byte aligned, with room for a table of any width.
struct alignas(64) Block {
    unsigned char bytes[linetable::tableRoom()];
};

}  // namespace countlines

// Hands the text for the numbers 0 .. count - 1 to sink(const unsigned
// char*, std::size_t), in order. `block` is scratch room; a caller that
// keeps it between calls saves its page faults.
template <class Sink>
void writeCountLines(std::uint64_t count, countlines::Block& block, Sink&& sink) {
    using namespace linetable;
    const std::uint64_t small = count < groupLines ? count : groupLines;
    if (small > 0) sink(smallText.data(), static_cast<std::size_t>(textBefore(small)));
    for (unsigned digits = fewestTableDigits; digits <= mostTableDigits; ++digits) {
        const std::uint64_t low = power10(digits - 1);
        if (low >= count) return;
        const std::uint64_t high = power10(digits) < count ? power10(digits) : count;
        for (std::uint64_t group = low / groupLines; group * groupLines < high; group += tableGroups(digits)) {
            const std::uint64_t groups = groupsFrom(group, digits);
            fillTableOf(digits, block.bytes, group, groups, group != low / groupLines);
            const std::uint64_t end = (group + groups) * groupLines < high ? (group + groups) * groupLines : high;
            sink(block.bytes, static_cast<std::size_t>((end - group * groupLines) * (digits + 1)));
        }
    }
    // Past 15 digits (an input of a petabyte), a line at a time.
    for (std::uint64_t n = power10(mostTableDigits); n < count; ++n) {
        char line[24];
        char* end = std::to_chars(line, line + 20, n).ptr;
        *end++ = '\r';
        sink(reinterpret_cast<const unsigned char*>(line), static_cast<std::size_t>(end - line));
    }
}

// The length of that text.
constexpr std::uint64_t countLinesSize(std::uint64_t count) { return linetable::textBefore(count); }

}  // namespace brv::bench
