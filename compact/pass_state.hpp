// The pass stopped between two steps and taken up again: for a caller that
// runs the pass over a text, changes the text at some offset, and runs it
// again. The pass over the changed text takes the same steps as before up
// to a little before the change, so it can go on from a state taken there
// instead of from the first byte. brv-check does this after each stop it
// rewrites; brv itself runs the pass once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "brevimo/output_text.hpp"
#include "brevimo/pass.hpp"
#include "compact/engines.hpp"
#include "compact/progress_runs.hpp"
#include "compact/scan_state.hpp"

namespace brv {

// Everything the pass carries from one step to the next.
struct PassState {
    ScanState scan;              // the flags and the cursor
    std::uint64_t owedFrom = 0;  // the first step whose progress line is owed
    std::uint64_t outputLength = 0;
    // The last bytes of the output then (as many as there were, up to 8):
    // a later step may take back the last byte and write another there, so
    // the output a later pass leaves may differ in it. The bytes before
    // these stay as they were.
    std::array<unsigned char, 8> outputEnd{};
};

// The state the pass starts in.
inline PassState startState(ScanMode start) {
    PassState state;
    state.scan.mode = start;
    return state;
}

// The most bytes past the cursor that the steps before it looked at: a
// state at cursor c depends only on the input's bytes before c + stateSight
// (and, for the tests that need bytes past the end, on whether they are
// there). So it holds for any input that has the same bytes before that.
constexpr std::uint64_t stateSight = 8;

// The pass over `input` from `from`, a state taken by an earlier pass over
// an input with the same bytes up to from.scan.cursor + stateSight, whose
// output `output` holds (at least up to the bytes that outputEnd keeps; it
// is cut back to the state's and the pass appends to it). The progress runs
// from there on go to `runs`. On the way, a state is appended to `states`
// at the first step boundary at or past each multiple of `every` bytes
// after the cursor (every: a multiple of 64; 0 takes none). Gives what the
// whole pass gives; an output that does not hold the state's bytes gives
// Internal error 3.
PassResult compactFrom(Engine engine, std::span<const unsigned char> input, const PassState& from, OutputText& output,
                       ProgressRunSink& runs, std::uint64_t every, std::vector<PassState>& states);

// The same, by the best engine this processor runs.
PassResult compactFrom(std::span<const unsigned char> input, const PassState& from, OutputText& output,
                       ProgressRunSink& runs, std::uint64_t every, std::vector<PassState>& states);

// The pass over `input` from `from`, as compactFrom takes it, up to the
// first step boundary at or past `at`, with the state there in `reached`:
// for a caller that wants to know where the pass stands at an offset. The
// state is at `at` unless `at` is within a literal or a comment (or a word
// of hundreds of bytes). Ends Finished there, or where the pass stops
// before it.
PassEnd compactUpTo(std::span<const unsigned char> input, const PassState& from, OutputText& output,
                    ProgressRunSink& runs, std::uint64_t at, PassState& reached);

// Runs that go nowhere: for a caller that wants the output alone. The room
// for a batch is on the heap, as the pass keeps nothing large on the stack.
class DiscardRuns final : public ProgressRunSink {
public:
    ProgressRun* batchRoom() override { return room_.get(); }
    void takeRuns(std::size_t) override {}
    void flush() override {}

private:
    std::unique_ptr<ProgressRun[]> room_{new (std::nothrow) ProgressRun[batchRuns]};
};

}  // namespace brv
