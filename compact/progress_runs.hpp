// The progress text of a pass as the pass records it: runs of consecutive
// steps whose lines are due, (offset, count), handed on a batch at a time.
// The digits are made from them elsewhere (ProgressText), so the pass does
// no digit work, and a program may make them on another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "brevimo/output_text.hpp"
#include "brevimo/pass.hpp"

namespace brv {

// The lines of `count` steps at offset, offset + 1, ... Left uninitialised
// by default, so that a batch of them costs no page faults before it is used.
struct ProgressRun {
    std::uint64_t offset;
    std::uint64_t count;
};

// Runs are handed on this many at a time (64 KiB).
constexpr std::size_t batchRuns = 4096;

// Where the runs go, a batch at a time and in order. The pass writes each
// batch straight into room the sink gives, so that no batch is copied.
class ProgressRunSink {
public:
    // Room for the next batch of batchRuns runs; nullptr, on the first call
    // only, when memory for it was short.
    virtual ProgressRun* batchRoom() = 0;
    // The first `count` runs in the last room given are the next ones.
    virtual void takeRuns(std::size_t count) = 0;
    // Comes once, after the pass's last run: by its return the text of
    // every run must be on its way.
    virtual void flush() = 0;

protected:
    ~ProgressRunSink() = default;
};

// The pass's side: each run written into the sink's room, and the batch
// handed on when it is full, so that a run costs the pass two stores.
class ProgressRecord {
public:
    explicit ProgressRecord(ProgressRunSink& sink) : sink_(sink), runs_(sink.batchRoom()) {}
    ProgressRecord(const ProgressRecord&) = delete;
    ProgressRecord& operator=(const ProgressRecord&) = delete;

    // False when memory for the batch was short; nothing else may be called then.
    bool ready() const { return runs_ != nullptr; }

    void run(std::uint64_t offset, std::uint64_t count) {
        runs_[used_++] = {offset, count};
        if (used_ == batchRuns) [[unlikely]]
            nextBatch();
    }

    // Hands on the runs so far and the end of them.
    void flush();

private:
    // Out of line, so that the pass's loops stay as small as without it.
    void nextBatch();

    ProgressRunSink& sink_;
    ProgressRun* runs_;
    std::size_t used_ = 0;
};

// compactText with the runs of its progress text handed to `runs` instead
// of made into text: what the program uses to make the text on a thread of
// its own. The same runs, made into lines by a ProgressText, give exactly
// the text compactText gives.
PassResult compactText(std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressRunSink& runs);

}  // namespace brv
