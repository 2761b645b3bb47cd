// The progress line: before every step of the pass, the cursor's offset in
// decimal and a carriage return, so the count overwrites itself on one
// console line. There is one such line per step, roughly one per input
// byte, so this text usually outweighs the output; it is cut from a table
// of lines for a stretch of consecutive numbers and handed to the writer
// many pieces at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brv {

// Where the progress text goes: the console in the program, a string in tests.
class ProgressWriter {
public:
    virtual void write(std::span<const unsigned char> text) = 0;

    // Pieces of text, in order, as if each were written in turn. They stay
    // valid only during the call. There are up to 1024 of them, mostly a
    // few kilobytes long; a writer for which each write is a system call
    // should send them in one (writev).
    virtual void writePieces(std::span<const std::span<const unsigned char>> pieces) {
        for (const auto piece : pieces) write(piece);
    }

protected:
    ~ProgressWriter() = default;
};

class ProgressLine {
public:
    explicit ProgressLine(ProgressWriter& writer) : writer_(writer) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The lines for `count` steps at offset, offset + 1, ... Offsets that
    // follow on from the last run cost next to nothing: the text is already
    // in the table, and the run only widens the last piece.
    void run(std::uint64_t offset, std::uint64_t count);

    // Hands everything so far to the writer.
    void flush();

private:
    // The table holds the lines of every number in [tableFirst_, tableEnd_),
    // all of tableDigits_ digits: whole groups of ten thousand numbers that
    // share all but their last four digits. It is used for 5 to 15 digits;
    // below, the lines come from a fixed text of 0 to 9999, above, they are
    // made one by one (offsets past 10^15 take an input of a petabyte).
    static constexpr std::size_t tableBytes = 260'000 + 64;  // two groups of 12-digit lines, the largest, and slack
    static constexpr std::size_t mostPieces = 1024;          // as many as one writev takes
    // Runs shorter than this are copied out, next to each other, so that
    // steps of several bytes close together (comment after comment) do not
    // make a piece of a line or two each: a piece costs more than a copy.
    static constexpr std::size_t shortestPiece = 512;
    static constexpr std::size_t copiedRoom = 1 << 15;

    void smallNumbers(std::uint64_t& offset, std::uint64_t& count);
    void tableNumbers(std::uint64_t& offset, std::uint64_t& count);
    void longNumbers(std::uint64_t& offset, std::uint64_t& count);
    void moveTableTo(std::uint64_t offset);
    void addLines(const unsigned char* bytes, std::size_t size);
    bool followsLastPiece(const unsigned char* bytes) const;
    void addPiece(const unsigned char* bytes, std::size_t size);

    ProgressWriter& writer_;
    std::span<const unsigned char> pieces_[mostPieces];
    std::size_t pieceCount_ = 0;
    unsigned tableDigits_ = 0;  // 0: nothing in the table yet
    std::uint64_t tableFirst_ = 0;
    std::uint64_t tableEnd_ = 0;
    std::size_t copiedUsed_ = 0;  // lines copied out, or made one by one, since the last flush
    unsigned char copied_[copiedRoom];
    alignas(64) unsigned char table_[tableBytes];
};

}  // namespace brv
