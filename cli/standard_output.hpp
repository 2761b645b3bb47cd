// Standard output as one ordered stream for the progress text and the
// messages, buffered in large blocks and written with writev(2).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "brevimo/progress_writer.hpp"

namespace brv {

class StandardOutput final : public ProgressWriter {
public:
    StandardOutput() = default;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;
    ~StandardOutput() { flush(); }

    void write(std::span<const unsigned char> text) override;
    void writePieces(std::span<const std::span<const unsigned char>> pieces) override;
    void print(std::string_view text);
    void flush();

private:
    void writeOut(const unsigned char* bytes, std::size_t count);
    void writeOut(iovec* next, iovec* end);

    static constexpr std::size_t capacity = 1 << 16;
    unsigned char buffer_[capacity];
    std::size_t used_ = 0;
    // After the first failed write nothing more is tried: the console is
    // gone, but the run and its output file go on.
    bool failed_ = false;
};

}  // namespace brv
