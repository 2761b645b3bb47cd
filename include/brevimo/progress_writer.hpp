// Where the progress line goes: before every step of the pass, the cursor's
// offset in decimal and a carriage return, so the count overwrites itself
// on one console line. There is one such line per step, roughly one per
// input byte, so this text usually outweighs the output; the pass hands it
// to the writer many pieces at a time.
#pragma once

#include <span>

namespace brv {

// The console in the program, a string in tests.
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

// For a caller that has no console line to keep up to date: the progress
// text is dropped.
class DiscardProgress final : public ProgressWriter {
public:
    void write(std::span<const unsigned char>) override {}
    void writePieces(std::span<const std::span<const unsigned char>>) override {}
};

}  // namespace brv
