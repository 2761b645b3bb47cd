// Running the pass in memory and judging its progress text, for the tests
// and the fuzz target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/compact.hpp"
#include "compact/engines.hpp"
#include "brevimo/progress_writer.hpp"
#include "compact/pass_state.hpp"
#include "compact/progress_runs.hpp"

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

// A run sink that keeps the runs.
class CapturedRuns final : public ProgressRunSink {
public:
    ProgressRun* batchRoom() override { return room_.get(); }
    void takeRuns(std::size_t count) override { runs_.insert(runs_.end(), room_.get(), room_.get() + count); }
    void flush() override {}
    const std::vector<ProgressRun>& runs() const { return runs_; }

private:
    std::unique_ptr<ProgressRun[]> room_{new ProgressRun[batchRuns]};
    std::vector<ProgressRun> runs_;
};

struct StatesRun {
    PassResult result;
    std::string output;
    std::vector<ProgressRun> runs;
    std::vector<PassState> states;
};

// The pass by `engine` from `from` over `input`, with the output an earlier
// pass left (`before`) and a state taken every `every` bytes.
inline StatesRun runFrom(std::span<const unsigned char> input, const PassState& from, std::string_view before,
                         Engine engine, std::uint64_t every) {
    OutputText output;
    if (!output.makeRoom(before.size())) return {};
    output.put(reinterpret_cast<const unsigned char*>(before.data()), before.size());
    CapturedRuns runs;
    StatesRun run;
    run.result = compactFrom(engine, input, from, output, runs, every, run.states);
    const auto bytes = output.bytes();
    run.output.assign(bytes.begin(), bytes.end());
    run.runs = runs.runs();
    return run;
}

// What is wrong with a pass resumed by `engine` from the states taken every
// `every` bytes by its pass over `first`, each with the output that pass
// left, over `then`, which differs from `first` from some offset on, or
// nullptr when nothing is. From each state with the steps' sight before
// that offset, the resumed pass must give exactly what the whole pass over
// `then` gives from the start: its end and where it came, its output (on a
// stop too) and its progress runs from the state's first owed line on.
inline const char* resumeFault(std::span<const unsigned char> first, std::span<const unsigned char> then, ScanMode start,
                               Engine engine, std::uint64_t every) {
    const StatesRun taking = runFrom(first, startState(start), {}, engine, every);
    const StatesRun whole = runFrom(then, startState(start), {}, engine, 0);
    const PassRun plain = runPass(then, start, engine);
    if (whole.result.end != plain.end || whole.result.offset != plain.offset || whole.output != plain.output)
        return "a pass from the start state differs from compactText's";
    const auto sameRuns = [](std::span<const ProgressRun> a, std::span<const ProgressRun> b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const ProgressRun& x, const ProgressRun& y) { return x.offset == y.offset && x.count == y.count; });
    };
    const std::size_t common = std::min(first.size(), then.size());
    std::size_t same = 0;
    while (same < common && first[same] == then[same]) ++same;
    const bool identical = same == first.size() && same == then.size();
    if (identical && (taking.result.end != whole.result.end || taking.result.offset != whole.result.offset ||
                      taking.output != whole.output || !sameRuns(taking.runs, whole.runs)))
        return "a pass that takes states differs from one that takes none";
    for (const PassState& state : taking.states) {
        if (state.scan.cursor == 0 || state.scan.cursor > first.size()) return "a state outside the input";
        if (!identical && state.scan.cursor + stateSight > same) break;
        const StatesRun resumed = runFrom(then, state, taking.output, engine, every);
        if (resumed.result.end != whole.result.end || resumed.result.offset != whole.result.offset)
            return "a resumed pass ends differently from the whole pass";
        if (resumed.output != whole.output) return "a resumed pass writes other output than the whole pass";
        std::size_t k = 0;
        while (k < whole.runs.size() && whole.runs[k].offset < state.owedFrom) ++k;
        if (!sameRuns(resumed.runs, std::span(whole.runs).subspan(k))) return "a resumed pass records other progress runs";
    }
    return nullptr;
}

}  // namespace brv
