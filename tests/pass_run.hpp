// Running the pass in memory and judging its progress text, for the tests
// and the fuzz target.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/compact.hpp"
#include "compact/engines.hpp"
#include "brevimo/progress_writer.hpp"

namespace brv {

// A progress writer that keeps the text.
class CapturedProgress final : public ProgressWriter {
public:
    void write(std::span<const unsigned char> text) override { text_.append(text.begin(), text.end()); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

struct PassRun {
    PassEnd end;
    std::uint64_t offset;  // where the pass ended, as compactText returns it
    std::string output;
    std::string progress;

    bool operator==(const PassRun&) const = default;
};

// The pass by `engine`; the output area is the pass's own to reserve.
inline PassRun runPass(std::span<const unsigned char> input, ScanMode start, Engine engine = bestEngine()) {
    OutputText output;
    CapturedProgress progress;
    const PassResult result = compactWith(engine, input, start, output, progress);
    const auto bytes = output.bytes();
    return {result.end, result.offset, std::string(bytes.begin(), bytes.end()), progress.text()};
}

// The engines this processor runs, the step machine first.
inline std::vector<Engine> runnableEngines() {
    std::vector<Engine> runnable;
    for (const EngineName& e : engines)
        if (engineRuns(e.engine)) runnable.push_back(e.engine);
    return runnable;
}

inline std::string engineName(Engine engine) { return std::string(engines[static_cast<std::size_t>(engine)].title); }

// What is wrong with the progress text of a pass over `inputLength` bytes,
// or nullptr when nothing is: it must be one line per step, each a decimal
// offset with no leading zero and a carriage return, the offsets starting
// at 0, rising strictly and staying inside the input; no lines for an empty
// input.
inline const char* progressFault(std::string_view progress, std::uint64_t inputLength) {
    std::uint64_t previous = 0;
    bool first = true;
    while (!progress.empty()) {
        const std::size_t end = progress.find('\r');
        if (end == std::string_view::npos || end == 0) return "a progress line without its number or carriage return";
        const std::string_view digits = progress.substr(0, end);
        if (digits.size() > 1 && digits[0] == '0') return "a progress number with a leading zero";
        std::uint64_t offset = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return "a progress number with a byte that is not a digit";
            offset = offset * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (first ? offset != 0 : offset <= previous) return "progress offsets not starting at 0 and rising";
        if (offset >= inputLength) return "a progress offset at or past the input's end";
        previous = offset;
        first = false;
        progress.remove_prefix(end + 1);
    }
    if (first != (inputLength == 0)) return "no progress line for an input, or one for an empty input";
    return nullptr;
}

}  // namespace brv
