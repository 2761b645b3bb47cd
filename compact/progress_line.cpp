#include "compact/progress_line.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brv {
namespace {

// Adds one to the digits of `record` below its last one, which the caller
// has already taken from 9 to 0: each 9 becomes 0 and the carry moves on.
// False when every digit was 9, so the number grows by a digit.
template <typename Word>
bool carryIntoPrefix(Word& record, unsigned digits) {
    for (unsigned i = digits - 1; i-- > 0;) {
        const auto digit = static_cast<unsigned>(record >> (8 * i)) & 0xff;
        if (digit != '9') {
            record += static_cast<Word>(1) << (8 * i);
            return true;
        }
        record -= static_cast<Word>(9) << (8 * i);
    }
    return false;
}

// Stores `line`, `line + step`, ... `line + 9 * step` at `Length` bytes
// apart, unrolled: ten stores and ten additions.
template <unsigned Length, typename Word, std::size_t... I>
void storeTen(unsigned char* p, Word line, Word step, std::index_sequence<I...>) {
    ((std::memcpy(p + I * Length, &line, sizeof line), line += step), ...);
}

#if defined(__SSE2__)
// Seven-digit numbers, the commonest: two lines fill sixteen bytes.
template <>
void storeTen<8>(unsigned char* p, std::uint64_t line, std::uint64_t step, std::make_index_sequence<10>) {
    __m128i pair = _mm_set_epi64x(static_cast<long long>(line + step), static_cast<long long>(line));
    const __m128i twice = _mm_set1_epi64x(static_cast<long long>(2 * step));
    for (unsigned i = 0; i < 10; i += 2, pair = _mm_add_epi64(pair, twice))
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 8), pair);
}
#endif

}  // namespace

void ProgressLine::restart(std::uint64_t offset) {
    next_ = offset;
    lastDigit_ = static_cast<unsigned>(offset % 10);
    char text[24] = {};
    const auto digits = static_cast<unsigned>(std::to_chars(text, text + 20, offset).ptr - text);
    useRecord_ = std::endian::native == std::endian::little && digits <= maxRecordDigits;
    if (!useRecord_) return;
    text[digits] = '\r';
    std::memcpy(&record_, text, sizeof record_);
    length_ = digits + 1;
}

void ProgressLine::emitWithoutRecord() {
    char* p = reinterpret_cast<char*>(p_);
    p = std::to_chars(p, p + 24, next_).ptr;
    *p++ = '\r';
    p_ = reinterpret_cast<unsigned char*>(p);
    ++next_;
}

// Lines of `Length` bytes, up to ten at a time: the ten records from the
// current one on are always stored (ten stores and ten additions, no
// branches), and the block pointer moves past as many as the run needs;
// the rest are overwritten by what follows. Works on locals so the stores
// into the block cannot be taken to alias the members.
template <unsigned Length>
void ProgressLine::linesOf(std::uint64_t& count) {
    using Word = std::conditional_t<(Length <= 8), std::uint64_t, Record>;
    constexpr unsigned digits = Length - 1;
    constexpr Word unit = static_cast<Word>(1) << (8 * (digits - 1));
    unsigned char* p = p_;
    auto record = static_cast<Word>(record_);
    unsigned last = lastDigit_;
    std::uint64_t left = count;
    bool grew = false;
    while (left > 0) {
        if (p >= limit_) {
            p_ = p;
            flushBlock();
            p = p_;
        }
        if (last == 0 && left >= 10) {
            // Whole tens, the common case of a long run.
            do {
                storeTen<Length>(p, record, unit, std::make_index_sequence<10>());
                p += 10 * Length;
                left -= 10;
                grew = !carryIntoPrefix(record, digits);
            } while (!grew && left >= 10 && p < limit_);
            if (grew) break;
            continue;
        }
        storeTen<Length>(p, record, unit, std::make_index_sequence<10>());
        const unsigned n = left < 10 - last ? static_cast<unsigned>(left) : 10 - last;
        p += n * Length;
        left -= n;
        if (last + n < 10) {
            record += n * unit;
            last += n;
            continue;
        }
        record -= last * unit;
        last = 0;
        if (!carryIntoPrefix(record, digits)) {
            grew = true;
            break;
        }
    }
    next_ += count - left;
    count = left;
    p_ = p;
    lastDigit_ = last;
    if (grew)
        restart(next_);
    else
        record_ = record;
}

// Moves the record on to `offset`, a few numbers ahead: the offsets inside
// a step of several bytes get no line, and building the record anew for
// each such step would cost more than the lines around it.
void ProgressLine::skipTo(std::uint64_t offset) {
    const std::uint64_t gap = offset - next_;
    if (!useRecord_ || offset < next_ || gap > 9) {
        restart(offset);
        return;
    }
    const Record unit = static_cast<Record>(1) << (8 * (length_ - 2));
    next_ = offset;
    const auto moved = lastDigit_ + static_cast<unsigned>(gap);
    if (moved < 10) {
        record_ += gap * unit;
        lastDigit_ = moved;
        return;
    }
    record_ -= (10 - gap) * unit;  // the last digit wraps round
    lastDigit_ = moved - 10;
    if (!carryIntoPrefix(record_, length_ - 1)) restart(offset);
}

void ProgressLine::run(std::uint64_t offset, std::uint64_t count) {
    if (offset != next_) skipTo(offset);
    while (count > 0) {
        if (!useRecord_) {
            if (p_ >= limit_) flushBlock();
            emitWithoutRecord();
            --count;
            continue;
        }
        switch (length_) {
            case 2: linesOf<2>(count); break;
            case 3: linesOf<3>(count); break;
            case 4: linesOf<4>(count); break;
            case 5: linesOf<5>(count); break;
            case 6: linesOf<6>(count); break;
            case 7: linesOf<7>(count); break;
            case 8: linesOf<8>(count); break;
            case 9: linesOf<9>(count); break;
            case 10: linesOf<10>(count); break;
            case 11: linesOf<11>(count); break;
            case 12: linesOf<12>(count); break;
            case 13: linesOf<13>(count); break;
            case 14: linesOf<14>(count); break;
            case 15: linesOf<15>(count); break;
            default: linesOf<16>(count); break;
        }
    }
    if (p_ >= limit_) flushBlock();
}

void ProgressLine::flushBlock() {
    writer_.write({block_, static_cast<std::size_t>(p_ - block_)});
    p_ = block_;
}

void ProgressLine::flush() {
    if (p_ != block_) flushBlock();
}

}  // namespace brv
