#include "compact/progress_line.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brv {
namespace {

constexpr std::uint64_t groupLines = 10000;  // numbers that share all but their last four digits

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

// The length of the lines of 0 .. n - 1, for n up to 10000.
constexpr std::size_t smallTextBefore(std::uint64_t n) {
    std::size_t size = 0;
    for (unsigned digits = 1;; ++digits) {
        const std::uint64_t low = digits == 1 ? 0 : power10(digits - 1);
        if (n <= power10(digits)) return size + (n - low) * (digits + 1);
        size += (power10(digits) - low) * (digits + 1);
    }
}

// "0\r1\r...9999\r".
constexpr std::array<unsigned char, smallTextBefore(groupLines)> makeSmallText() {
    std::array<unsigned char, smallTextBefore(groupLines)> text{};
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < groupLines; ++n) {
        for (std::uint64_t unit = power10(digitsOf(n) - 1); unit > 0; unit /= 10)
            text[at++] = static_cast<unsigned char>('0' + n / unit % 10);
        text[at++] = '\r';
    }
    return text;
}
constexpr auto smallText = makeSmallText();

// "0000\r" to "9999\r", five bytes each, and room for an 8-byte load of the last.
constexpr std::array<unsigned char, groupLines * 5 + 3> makeLowTails() {
    std::array<unsigned char, groupLines * 5 + 3> tails{};
    for (std::uint64_t n = 0; n < groupLines; ++n) {
        for (unsigned i = 0; i < 4; ++i) tails[n * 5 + i] = static_cast<unsigned char>('0' + n / power10(3 - i) % 10);
        tails[n * 5 + 4] = '\r';
    }
    return tails;
}
constexpr auto lowTails = makeLowTails();

constexpr std::size_t groupBytes(unsigned digits) { return groupLines * (digits + 1); }

// Groups in a table: enough for about 128 KiB of text between two moves.
constexpr std::uint64_t tableGroups(unsigned digits) {
    return (std::uint64_t{128} * 1024 + groupBytes(digits) - 1) / groupBytes(digits);
}

// Adds the byte differences `pattern` (Period bytes, repeating) to every
// byte of [at, at + length); `at` is 16-byte aligned and length a multiple
// of Period.
template <unsigned Period>
void addPattern(unsigned char* at, std::size_t length, const unsigned char* pattern) {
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

// Fills the table with the lines of groups `group` to group + groups - 1,
// all of Digits digits. A table that held the groups just before these
// (`followsOn`) differs from the new one only in the high digits, by the
// same bytes on every line of a group: one byte-wise addition over it
// moves it on, with no division, no carry and no store per line.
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

void fillTableOf(unsigned digits, unsigned char* table, std::uint64_t group, std::uint64_t groups, bool followsOn) {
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

constexpr bool tableFits(unsigned digits, std::size_t room) {
    for (; digits <= 15; ++digits)
        if (tableGroups(digits) * groupBytes(digits) + 8 > room) return false;
    return true;
}

}  // namespace

void ProgressLine::run(std::uint64_t offset, std::uint64_t count) {
    while (count > 0) {
        if (offset < groupLines)
            smallNumbers(offset, count);
        else if (offset < power10(mostTableDigits))
            tableNumbers(offset, count);
        else
            longNumbers(offset, count);
    }
}

void ProgressLine::smallNumbers(std::uint64_t& offset, std::uint64_t& count) {
    const std::uint64_t n = count < groupLines - offset ? count : groupLines - offset;
    const std::size_t from = smallTextBefore(offset);
    addLines(smallText.data() + from, smallTextBefore(offset + n) - from);
    offset += n;
    count -= n;
}

void ProgressLine::tableNumbers(std::uint64_t& offset, std::uint64_t& count) {
    if (offset < tableFirst_ || offset >= tableEnd_) moveTableTo(offset);
    const std::uint64_t n = count < tableEnd_ - offset ? count : tableEnd_ - offset;
    const std::size_t stride = tableDigits_ + 1;
    addLines(table_ + (offset - tableFirst_) * stride, n * stride);
    offset += n;
    count -= n;
}

// The table for the groups from `offset`'s on, as many as fit and have its
// digit count. The pieces cut from the old table go out first.
void ProgressLine::moveTableTo(std::uint64_t offset) {
    static_assert(tableFits(fewestTableDigits, tableRoom));
    flushPieces();
    const unsigned digits = digitsOf(offset);
    const std::uint64_t group = offset / groupLines;
    const std::uint64_t most = tableGroups(digits);
    const std::uint64_t groupsOfDigits = power10(digits - 4);  // the first group with a digit more
    const std::uint64_t groups = groupsOfDigits - group < most ? groupsOfDigits - group : most;
    const bool followsOn = digits == tableDigits_ && group == tableFirst_ / groupLines + most;
    fillTableOf(digits, table_, group, groups, followsOn);
    tableDigits_ = digits;
    tableFirst_ = group * groupLines;
    tableEnd_ = (group + groups) * groupLines;
}

// Numbers of more than 15 digits, made one by one among the copied lines.
void ProgressLine::longNumbers(std::uint64_t& offset, std::uint64_t& count) {
    constexpr std::size_t longest = 21;  // 20 digits and '\r'
    if (pieceCount_ == mostPieces || copiedRoom - copiedUsed_ < longest) flushPieces();
    char* const start = reinterpret_cast<char*>(copied_ + copiedUsed_);
    char* const end = reinterpret_cast<char*>(copied_ + copiedRoom);
    char* p = start;
    for (; count > 0 && end - p >= static_cast<std::ptrdiff_t>(longest); ++offset, --count) {
        p = std::to_chars(p, end, offset).ptr;
        *p++ = '\r';
    }
    copiedUsed_ += static_cast<std::size_t>(p - start);
    addPiece(reinterpret_cast<const unsigned char*>(start), static_cast<std::size_t>(p - start));
}

// The lines of a run, cut from the table or the fixed text: a run that
// follows on from the last piece widens it, another long run is a piece
// of its own, and a short one is copied after the last copied lines,
// where it widens their piece.
void ProgressLine::addLines(const unsigned char* bytes, std::size_t size) {
    const bool followsOn = pieceCount_ > 0 && pieces_[pieceCount_ - 1].data() + pieces_[pieceCount_ - 1].size() == bytes;
    if (followsOn || size >= shortestPiece) {
        addPiece(bytes, size);
        return;
    }
    if (pieceCount_ == mostPieces || copiedRoom - copiedUsed_ < size) flushPieces();
    unsigned char* const at = copied_ + copiedUsed_;
    std::memcpy(at, bytes, size);
    copiedUsed_ += size;
    addPiece(at, size);
}

// A run that follows on from the last one in the same text widens its piece.
void ProgressLine::addPiece(const unsigned char* bytes, std::size_t size) {
    if (pieceCount_ > 0) {
        auto& last = pieces_[pieceCount_ - 1];
        if (last.data() + last.size() == bytes) {
            last = {last.data(), last.size() + size};
            return;
        }
    }
    if (pieceCount_ == mostPieces) flushPieces();
    pieces_[pieceCount_++] = {bytes, size};
}

void ProgressLine::flushPieces() {
    if (pieceCount_ == 0) return;
    writer_.writePieces({pieces_, pieceCount_});
    pieceCount_ = 0;
    copiedUsed_ = 0;
}

void ProgressLine::flush() { flushPieces(); }

}  // namespace brv
