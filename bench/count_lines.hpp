// The progress text of a run that takes one step per byte: "0\r1\r2\r...",
// the numbers 0 to count - 1, each followed by a carriage return, built as
// fast as this machine allows and handed out in blocks of 128 to 240 KiB.
//
// How: the lines of all D-digit numbers with the same high digits (all but
// the last four) form a group of 10000 lines of D + 1 bytes each, and the
// next group differs from it only in the high digits, by the same bytes on
// every line. So a block of K groups is built once per digit count and then
// moved on in place: after the block has been handed out, one byte-wise
// vector addition over it (SSE2 paddb, 16 bytes a step, with the per-byte
// differences laid out in a pattern that repeats every lcm(D + 1, 16)
// bytes) turns the lines of H, H + 1, ... into those of H + K, H + K + 1,
// .... There is no division, no carry handling per line and no store per
// line: one 16-byte load, add and store covers 16 bytes of text, whatever
// the digit count. The numbers below 10000 are one table made at compile
// time.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brv::bench {

namespace countlines {

constexpr unsigned groupLines = 10000;  // lines that share their high digits
constexpr unsigned lowDigits = 4;

constexpr std::uint64_t power10(unsigned n) {
    std::uint64_t r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// The length of the text for the numbers 0 .. count - 1.
constexpr std::uint64_t textSize(std::uint64_t count) {
    std::uint64_t size = 0;
    for (unsigned digits = 1; digits <= 20; ++digits) {
        const std::uint64_t low = digits == 1 ? 0 : power10(digits - 1);
        if (low >= count) break;
        const std::uint64_t high = digits == 20 || power10(digits) >= count ? count : power10(digits);
        size += (high - low) * (digits + 1);
    }
    return size;
}

// "0\r" to "9999\r".
constexpr std::size_t smallTextSize = textSize(groupLines);

struct SmallText {
    std::array<unsigned char, smallTextSize> bytes{};
};
constexpr SmallText makeSmallText() {
    SmallText t;
    std::size_t at = 0;
    for (unsigned n = 0; n < groupLines; ++n) {
        char digits[4];
        unsigned length = 0;
        for (unsigned v = n;; v /= 10) {
            digits[length++] = static_cast<char>('0' + v % 10);
            if (v < 10) break;
        }
        while (length > 0) t.bytes[at++] = static_cast<unsigned char>(digits[--length]);
        t.bytes[at++] = '\r';
    }
    return t;
}
inline constexpr SmallText smallText = makeSmallText();

// "0000\r" to "9999\r", five bytes each: the tail of every line of a group.
struct LowTails {
    std::array<unsigned char, groupLines * 5 + 8> bytes{};
};
constexpr LowTails makeLowTails() {
    LowTails t;
    for (unsigned n = 0; n < groupLines; ++n) {
        t.bytes[n * 5 + 0] = static_cast<unsigned char>('0' + n / 1000);
        t.bytes[n * 5 + 1] = static_cast<unsigned char>('0' + n / 100 % 10);
        t.bytes[n * 5 + 2] = static_cast<unsigned char>('0' + n / 10 % 10);
        t.bytes[n * 5 + 3] = static_cast<unsigned char>('0' + n % 10);
        t.bytes[n * 5 + 4] = '\r';
    }
    return t;
}
inline constexpr LowTails lowTails = makeLowTails();

constexpr std::size_t groupBytes(unsigned digits) { return std::size_t{groupLines} * (digits + 1); }
// Groups per block: enough for at least 128 KiB per write.
constexpr unsigned groupsPerBlock(unsigned digits) {
    return static_cast<unsigned>((std::size_t{128} * 1024 + groupBytes(digits) - 1) / groupBytes(digits));
}
constexpr std::size_t mostBlockBytes() {
    std::size_t most = 0;
    for (unsigned d = lowDigits + 1; d <= 20; ++d) {
        const std::size_t bytes = groupsPerBlock(d) * groupBytes(d);
        most = bytes > most ? bytes : most;
    }
    return most;
}

// The block, with room past its end for the 8-byte stores that build it.
struct alignas(64) Block {
    unsigned char bytes[mostBlockBytes() + 64];
};

// Adds the byte differences `pattern` (Period bytes, repeating) to every
// byte of [at, at + length); length is a multiple of Period.
template <unsigned Period>
inline void addPattern(unsigned char* at, std::size_t length, const unsigned char* pattern) {
#if defined(__SSE2__)
    static_assert(Period % 16 == 0);
    constexpr unsigned vectors = Period / 16;
    __m128i step[vectors];
    for (unsigned i = 0; i < vectors; ++i) step[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 16 * i));
    for (unsigned char* end = at + length; at != end; at += Period) {
        for (unsigned i = 0; i < vectors; ++i) {
            auto* v = reinterpret_cast<__m128i*>(at + 16 * i);
            _mm_store_si128(v, _mm_add_epi8(_mm_load_si128(v), step[i]));
        }
    }
#else
    for (unsigned char* end = at + length; at != end; at += Period)
        for (unsigned i = 0; i < Period; ++i) at[i] = static_cast<unsigned char>(at[i] + pattern[i]);
#endif
}

// All lines of the Digits-digit numbers in [low, high); low is a multiple
// of 10000.
template <unsigned Digits, class Sink>
void writeDigits(Block& block, std::uint64_t low, std::uint64_t high, Sink& sink) {
    constexpr unsigned stride = Digits + 1;
    constexpr unsigned highDigits = Digits - lowDigits;
    constexpr std::size_t bytesPerGroup = groupBytes(Digits);
    constexpr unsigned groups = groupsPerBlock(Digits);
    constexpr unsigned period = stride * 16 / std::gcd(stride, 16u);
    static_assert(bytesPerGroup % period == 0);

    // Lay out the first block: group k holds the lines whose high digits are first + k.
    std::uint64_t first = low / groupLines;
    for (unsigned k = 0; k < groups; ++k) {
        char head[24];
        std::to_chars(head, head + sizeof head, first + k);
        unsigned char* line = block.bytes + k * bytesPerGroup;
        const unsigned char* tail = lowTails.bytes.data();
        for (unsigned j = 0; j < groupLines; ++j, line += stride, tail += 5) {
            std::memcpy(line, head, highDigits);
            std::memcpy(line + highDigits, tail, 8);  // five bytes wanted; the next line overwrites the rest
        }
    }
    for (std::uint64_t next = low;;) {
        const std::uint64_t left = high - next;
        if (left <= std::uint64_t{groups} * groupLines) {
            sink(block.bytes, static_cast<std::size_t>(left) * stride);
            return;
        }
        sink(block.bytes, groups * bytesPerGroup);
        // Every group moves on by `groups`: the same byte differences on each of its lines.
        for (unsigned k = 0; k < groups; ++k) {
            char was[24], becomes[24];
            std::to_chars(was, was + sizeof was, first + k);
            std::to_chars(becomes, becomes + sizeof becomes, first + k + groups);
            unsigned char pattern[period];
            for (unsigned b = 0; b < period; ++b) {
                const unsigned column = b % stride;
                pattern[b] = column < highDigits ? static_cast<unsigned char>(becomes[column] - was[column]) : 0;
            }
            addPattern<period>(block.bytes + k * bytesPerGroup, bytesPerGroup, pattern);
        }
        first += groups;
        next += std::uint64_t{groups} * groupLines;
    }
}

template <class Sink, unsigned... Digits>
void writeAllDigits(Block& block, std::uint64_t count, Sink& sink, std::integer_sequence<unsigned, Digits...>) {
    // One call per digit count from 5 up, each for the numbers of that length below count.
    (
        [&] {
            constexpr unsigned d = Digits + lowDigits + 1;
            const std::uint64_t low = power10(d - 1);
            if (low >= count) return;
            const std::uint64_t high = d == 20 || power10(d) >= count ? count : power10(d);
            writeDigits<d>(block, low, high, sink);
        }(),
        ...);
}

}  // namespace countlines

// Hands the text for the numbers 0 .. count - 1 to sink(const unsigned
// char*, std::size_t), in order. `block` is scratch room; a caller that
// keeps it between calls saves its page faults.
template <class Sink>
void writeCountLines(std::uint64_t count, countlines::Block& block, Sink&& sink) {
    using namespace countlines;
    const std::uint64_t small = count < groupLines ? count : groupLines;
    if (small > 0) sink(smallText.bytes.data(), static_cast<std::size_t>(textSize(small)));
    writeAllDigits(block, count, sink, std::make_integer_sequence<unsigned, 20 - lowDigits>{});
}

// The length of that text.
constexpr std::uint64_t countLinesSize(std::uint64_t count) { return countlines::textSize(count); }

}  // namespace brv::bench
