// A progress writer that keeps the text, for tests and the fuzz target.
#pragma once

#include <span>
#include <string>

#include "compact/progress_line.hpp"

namespace brv {

class CapturedProgress final : public ProgressWriter {
public:
    void write(std::span<const unsigned char> text) override { text_.append(text.begin(), text.end()); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace brv
