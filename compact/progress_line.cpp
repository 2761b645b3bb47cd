#include "compact/progress_line.hpp"

#include <charconv>

namespace brv {

void ProgressLine::restart(std::uint64_t offset) {
    next_ = offset;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, offset).ptr;
    const auto count = static_cast<unsigned>(end - digits);
    fast_ = std::endian::native == std::endian::little && count <= maxFastDigits;
    if (!fast_) return;
    record_ = 0;
    for (unsigned i = 0; i < count; ++i) record_ |= static_cast<Record>(digits[i]) << (8 * i);
    record_ |= static_cast<Record>('\r') << (8 * count);
    length_ = count + 1;
    unit_ = static_cast<Record>(1) << (8 * (count - 1));
    untilTen_ = static_cast<unsigned>(10 - offset % 10);
}

void ProgressLine::emitSlow() {
    p_ = reinterpret_cast<unsigned char*>(
        std::to_chars(reinterpret_cast<char*>(p_), reinterpret_cast<char*>(p_) + 24, next_).ptr);
    *p_++ = '\r';
    ++next_;
    if (p_ >= limit_) flushBlock();
}

// After a line ending in 9: the last digit goes back to 0 and the tens digit
// goes up, unless that carries further, when the record is built anew.
void ProgressLine::nextTen() {
    const unsigned digits = length_ - 1;
    const auto tens = digits < 2 ? 0 : static_cast<unsigned>(record_ >> (8 * (digits - 2))) & 0xff;
    if (digits < 2 || tens == '9') {
        restart(next_);
        return;
    }
    record_ = record_ - 9 * unit_ + (unit_ >> 8);
    untilTen_ = 10;
}

// Whole tens of lines with `Length` bytes each, written from locals so that
// the stores into the block cannot be taken to alias the members.
template <unsigned Length>
void ProgressLine::tens(std::uint64_t& count) {
    unsigned char* p = p_;
    Record record = record_;
    const Record unit = unit_;
    std::uint64_t left = count;
    for (;;) {
        if constexpr (Length <= 8) {
            auto line = static_cast<std::uint64_t>(record);
            const auto step = static_cast<std::uint64_t>(unit);
            for (unsigned i = 0; i < 10; ++i, line += step) std::memcpy(p + i * Length, &line, 8);
        } else {
            Record line = record;
            for (unsigned i = 0; i < 10; ++i, line += unit) std::memcpy(p + i * Length, &line, 16);
        }
        p += 10 * Length;
        left -= 10;
        const auto tensDigit = Length < 3 ? '9' : static_cast<unsigned>(record >> (8 * (Length - 3))) & 0xff;
        if (tensDigit == '9' || left < 10 || p >= limit_) {
            record += 9 * unit;  // as if the tens had been written one at a time
            break;
        }
        record += unit >> 8;
    }
    next_ += count - left;
    count = left;
    p_ = p;
    record_ = record;
    untilTen_ = 1;
    nextTen();
    if (p_ >= limit_) flushBlock();
}

void ProgressLine::run(std::uint64_t offset, std::uint64_t count) {
    if (offset != next_) restart(offset);
    while (count > 0) {
        if (fast_ && untilTen_ == 10 && count >= 10) {
            switch (length_) {
                case 2: tens<2>(count); continue;
                case 3: tens<3>(count); continue;
                case 4: tens<4>(count); continue;
                case 5: tens<5>(count); continue;
                case 6: tens<6>(count); continue;
                case 7: tens<7>(count); continue;
                case 8: tens<8>(count); continue;
                case 9: tens<9>(count); continue;
                case 10: tens<10>(count); continue;
                case 11: tens<11>(count); continue;
                case 12: tens<12>(count); continue;
                case 13: tens<13>(count); continue;
                case 14: tens<14>(count); continue;
                case 15: tens<15>(count); continue;
                case 16: tens<16>(count); continue;
                default: break;
            }
        }
        emitOne();
        --count;
    }
}

void ProgressLine::flushBlock() {
    writer_.write({block_, static_cast<std::size_t>(p_ - block_)});
    p_ = block_;
}

void ProgressLine::flush() {
    if (p_ != block_) flushBlock();
}

}  // namespace brv
