// The progress line: before every step of the pass, the cursor's offset in
// decimal and a carriage return, so the count overwrites itself on one
// console line. There is one such line per step, roughly one per input
// byte, so this text usually outweighs the output; it is built in a block
// and handed to the writer a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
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

    // The lines for `count` steps at offset, offset + 1, ... Consecutive
    // offsets are the common case and cost a store and an addition each.
    void run(std::uint64_t offset, std::uint64_t count);

    // Hands everything built so far to the writer.
    void flush();

private:
    // A record is the text of one line (digits, then '\r') kept in an
    // integer, byte i of the text in bits 8i..8i+7: the next number is one
    // addition away, and a record is stored with one or two moves.
    __extension__ typedef unsigned __int128 Record;
    static constexpr unsigned maxRecordDigits = 15;  // 15 digits and '\r' fill 16 bytes
    static constexpr std::size_t blockSize = 1 << 18;  // a write of 256 KiB: fewer calls, still in cache
    static constexpr std::size_t slack = 512;  // room for two runs of ten records past the limit

    void restart(std::uint64_t offset);
    void skipTo(std::uint64_t offset);
    void emitWithoutRecord();
    template <unsigned Length>
    void linesOf(std::uint64_t& count);
    void flushBlock();

    ProgressWriter& writer_;
    unsigned char* p_ = block_;
    unsigned char* const limit_ = block_ + blockSize;
    std::uint64_t next_ = 0;  // the number record_ holds
    Record record_ = 0;
    unsigned length_ = 0;       // digits and '\r'
    unsigned lastDigit_ = 0;    // next_ % 10
    bool useRecord_ = false;    // at most 15 digits on a little-endian machine
    unsigned char block_[blockSize + slack];
};

}  // namespace brv
