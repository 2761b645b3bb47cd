// Tables of progress lines ("N\r") for stretches of consecutive numbers,
// made without a division, carry or store per line: the lines of the
// numbers that share all but their last four digits (a group of ten
// thousand) are laid out once, and the next stretch differs from them
// only in the high digits, by the same bytes on every line of a group, so
// one byte-wise vector addition over the table moves it on (32 bytes at a
// time where the processor has AVX2, else 16). Used by the
// progress line and by the benchmark's floor.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "compact/processor.hpp"

#if defined(BRV_X86_64)
#define BRV_LINE_TABLE_AVX2 1
#include <immintrin.h>
#endif

namespace brv::linetable {

constexpr std::uint64_t groupLines = 10000;  // numbers that share all but their last four digits
// Tables hold numbers of these widths; below, the lines come from smallText.
constexpr unsigned fewestTableDigits = 5;
constexpr unsigned mostTableDigits = 15;

constexpr std::uint64_t power10(unsigned n) {
    std::uint64_t r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

constexpr unsigned digitsOf(std::uint64_t n) {
    unsigned digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}

// The length of the lines of 0 .. n - 1.
constexpr std::uint64_t textBefore(std::uint64_t n) {
    std::uint64_t size = 0;
    for (unsigned digits = 1; digits <= 20; ++digits) {
        const std::uint64_t low = digits == 1 ? 0 : power10(digits - 1);
        if (low >= n) break;
        const std::uint64_t high = digits == 20 || power10(digits) >= n ? n : power10(digits);
        size += (high - low) * (digits + 1);
    }
    return size;
}

// "0\r1\r...9999\r".
constexpr std::array<unsigned char, textBefore(groupLines)> makeSmallText() {
    std::array<unsigned char, textBefore(groupLines)> text{};
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < groupLines; ++n) {
        for (std::uint64_t unit = power10(digitsOf(n) - 1); unit > 0; unit /= 10)
            text[at++] = static_cast<unsigned char>('0' + n / unit % 10);
        text[at++] = '\r';
    }
    return text;
}
inline constexpr auto smallText = makeSmallText();

// "0000\r" to "9999\r", five bytes each, and room for an 8-byte load of the last.
constexpr std::array<unsigned char, groupLines * 5 + 3> makeLowTails() {
    std::array<unsigned char, groupLines * 5 + 3> tails{};
    for (std::uint64_t n = 0; n < groupLines; ++n) {
        for (unsigned i = 0; i < 4; ++i) tails[n * 5 + i] = static_cast<unsigned char>('0' + n / power10(3 - i) % 10);
        tails[n * 5 + 4] = '\r';
    }
    return tails;
}
inline constexpr auto lowTails = makeLowTails();

constexpr std::size_t groupBytes(unsigned digits) { return groupLines * (digits + 1); }

// Groups in a table: enough for about 128 KiB of text between two moves.
constexpr std::uint64_t tableGroups(unsigned digits) {
    return (std::uint64_t{128} * 1024 + groupBytes(digits) - 1) / groupBytes(digits);
}

// The room a table of any width takes, with slack for the 8-byte stores
// that lay it out.
constexpr std::size_t tableRoom() {
    std::size_t most = 0;
    for (unsigned digits = fewestTableDigits; digits <= mostTableDigits; ++digits)
        most = tableGroups(digits) * groupBytes(digits) > most ? tableGroups(digits) * groupBytes(digits) : most;
    return most + 64;
}

// Adds the byte differences `pattern` (Period bytes, repeating) to every
// byte of [at, at + length); `at` is 16-byte aligned and length a multiple
// of Period.
template <unsigned Period>
inline void addPattern16(unsigned char* at, std::size_t length, const unsigned char* pattern) {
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

#if defined(BRV_LINE_TABLE_AVX2)
// Adds one span of the pattern, `vectors` times 32 bytes, at `to`.
template <unsigned vectors>
__attribute__((target("avx2"), always_inline)) inline void addSpan32(unsigned char* to, const __m256i* step) {
    for (unsigned i = 0; i < vectors; ++i) {
        auto* v = reinterpret_cast<__m256i*>(to + 32 * i);
        _mm256_storeu_si256(v, _mm256_add_epi8(_mm256_loadu_si256(v), step[i]));
    }
}

// The same 32 bytes at a time. Where Period is not a multiple of 32 the
// pattern repeats every two periods, and a last odd period goes 16 at a time.
template <unsigned Period>
__attribute__((target("avx2"))) void addPattern32(unsigned char* at, std::size_t length, const unsigned char* pattern) {
    constexpr unsigned span = Period % 32 == 0 ? Period : 2 * Period;
    constexpr unsigned vectors = span / 32;
    unsigned char twice[2 * Period];
    std::memcpy(twice, pattern, Period);
    std::memcpy(twice + Period, pattern, Period);
    __m256i step[vectors];
    for (unsigned i = 0; i < vectors; ++i) step[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(twice + 32 * i));
    // Eight spans a round while they last: the loop's own count and branch
    // are then a small part of the work.
    constexpr unsigned rounds = 8;
    for (unsigned char* end = at + length / (rounds * span) * (rounds * span); at != end; at += rounds * span)
        for (unsigned r = 0; r < rounds; ++r) addSpan32<vectors>(at + r * span, step);
    for (unsigned char* end = at + length % (rounds * span) / span * span; at != end; at += span) addSpan32<vectors>(at, step);
    addPattern16<Period>(at, length % span, pattern);
}

#endif

// addPattern16 or addPattern32, whichever the processor runs faster.
template <unsigned Period>
inline void addPattern(unsigned char* at, std::size_t length, const unsigned char* pattern) {
#if defined(BRV_LINE_TABLE_AVX2)
    if (processorRunsAvx2()) return addPattern32<Period>(at, length, pattern);
#endif
    addPattern16<Period>(at, length, pattern);
}

// Fills `table` (16-byte aligned) with the lines of groups `group` to
// group + groups - 1, all of Digits digits. A table that held the
// tableGroups(Digits) groups just before these (`followsOn`) is moved on
// by one addition over each group; any other is laid out anew.
template <unsigned Digits>
void fillTable(unsigned char* table, std::uint64_t group, std::uint64_t groups, bool followsOn) {
    constexpr unsigned stride = Digits + 1;
    constexpr unsigned highDigits = Digits - 4;
    constexpr std::size_t bytes = groupBytes(Digits);
    for (std::uint64_t k = 0; k < groups; ++k) {
        unsigned char* lines = table + k * bytes;
        char head[24];
        std::to_chars(head, head + sizeof head, group + k);
        if (!followsOn) {
            const unsigned char* tail = lowTails.data();
            for (std::uint64_t j = 0; j < groupLines; ++j, lines += stride, tail += 5) {
                std::memcpy(lines, head, highDigits);
                std::memcpy(lines + highDigits, tail, 8);  // five bytes wanted; the next line overwrites the rest
            }
            continue;
        }
        constexpr unsigned period = stride * 16 / std::gcd(stride, 16u);
        static_assert(bytes % period == 0);
        char was[24];
        std::to_chars(was, was + sizeof was, group + k - tableGroups(Digits));
        unsigned char pattern[period];
        for (unsigned b = 0; b < period; ++b) {
            const unsigned column = b % stride;
            pattern[b] = column < highDigits ? static_cast<unsigned char>(head[column] - was[column]) : 0;
        }
        addPattern<period>(lines, bytes, pattern);
    }
}

// fillTable for a width known only at run time, from 5 to 15 digits.
inline void fillTableOf(unsigned digits, unsigned char* table, std::uint64_t group, std::uint64_t groups,
                        bool followsOn) {
    switch (digits) {
        case 5: fillTable<5>(table, group, groups, followsOn); break;
        case 6: fillTable<6>(table, group, groups, followsOn); break;
        case 7: fillTable<7>(table, group, groups, followsOn); break;
        case 8: fillTable<8>(table, group, groups, followsOn); break;
        case 9: fillTable<9>(table, group, groups, followsOn); break;
        case 10: fillTable<10>(table, group, groups, followsOn); break;
        case 11: fillTable<11>(table, group, groups, followsOn); break;
        case 12: fillTable<12>(table, group, groups, followsOn); break;
        case 13: fillTable<13>(table, group, groups, followsOn); break;
        case 14: fillTable<14>(table, group, groups, followsOn); break;
        default: fillTable<15>(table, group, groups, followsOn); break;
    }
}

// The groups a table starting at `group` holds: as many as fit, of the
// width of that group's numbers.
constexpr std::uint64_t groupsFrom(std::uint64_t group, unsigned digits) {
    const std::uint64_t groupsOfDigits = power10(digits - 4);  // the first group with a digit more
    return groupsOfDigits - group < tableGroups(digits) ? groupsOfDigits - group : tableGroups(digits);
}

}  // namespace brv::linetable
