// The progress line: before every step of the pass, the cursor's offset in
// decimal and a carriage return, so the count overwrites itself on one
// console line. There is one such line per step, roughly one per input
// byte, so this text usually outweighs the output; it is built in a block
// and handed to the writer a block at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace brv {

// Where the progress text goes: the console in the program, a string in tests.
class ProgressWriter {
public:
    virtual void write(std::span<const unsigned char> text) = 0;

protected:
    ~ProgressWriter() = default;
};

class ProgressLine {
public:
    explicit ProgressLine(ProgressWriter& writer) : writer_(writer) { restart(0); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The line for one step at `offset`.
    void step(std::uint64_t offset) {
        if (offset != next_) restart(offset);
        emitOne();
    }

    // The lines for `count` one-byte steps at offset, offset + 1, ...
    void run(std::uint64_t offset, std::uint64_t count);

    // Hands everything built so far to the writer.
    void flush();

private:
    // A record is the text of one line (digits then '\r') kept in an integer,
    // byte i of the text in bits 8i..8i+7, so the next number is one addition
    // away and a record is stored with one or two moves.
    __extension__ typedef unsigned __int128 Record;
    static constexpr unsigned maxFastDigits = 15;  // the record's 16 bytes hold 15 digits and '\r'
    static constexpr std::size_t blockSize = 1 << 16;
    static constexpr std::size_t slack = 256;  // room for a run of ten records past the limit

    void restart(std::uint64_t offset);
    void emitOne() {
        if (!fast_) {
            emitSlow();
            return;
        }
        std::memcpy(p_, &record_, sizeof record_);
        p_ += length_;
        ++next_;
        if (--untilTen_ == 0)
            nextTen();
        else
            record_ += unit_;
        if (p_ >= limit_) flushBlock();
    }
    void emitSlow();
    void nextTen();
    void flushBlock();
    template <unsigned Length>
    void tens(std::uint64_t& count);

    ProgressWriter& writer_;
    unsigned char* p_ = block_;
    unsigned char* const limit_ = block_ + blockSize;
    std::uint64_t next_ = 0;  // the number record_ holds
    Record record_ = 0;
    Record unit_ = 0;        // one in the record's last digit
    unsigned length_ = 0;    // digits and '\r'
    unsigned untilTen_ = 0;  // lines left before the last digit wraps to 0
    bool fast_ = false;      // record_ is in use (little-endian, at most 15 digits)
    unsigned char block_[blockSize + slack];
};

}  // namespace brv
