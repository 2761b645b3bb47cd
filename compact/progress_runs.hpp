// The progress text of a pass as the pass records it: runs of consecutive
// steps whose lines are due, (offset, count), handed on a batch at a time.
// The digits are made from them elsewhere (ProgressText), so the pass does
// no digit work, and a program may make them on another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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

// Where the runs go, in order. The runs handed to takeRuns stay valid only
// during the call; flush comes once, after the pass's last run, and by its
// return the text of every run must be on its way.
class ProgressRunSink {
public:
    virtual void takeRuns(std::span<const ProgressRun> runs) = 0;
    virtual void flush() = 0;

protected:
    ~ProgressRunSink() = default;
};

// The pass's side: runs kept in a batch on the heap and handed on when it
// is full, so that a run costs the pass two stores.
class ProgressRecord {
public:
    static constexpr std::size_t batchRuns = 4096;  // 64 KiB

    explicit ProgressRecord(ProgressRunSink& sink) : sink_(sink), runs_(new (std::nothrow) ProgressRun[batchRuns]) {}
    ProgressRecord(const ProgressRecord&) = delete;
    ProgressRecord& operator=(const ProgressRecord&) = delete;

    // False when memory for the batch was short; nothing else may be called then.
    bool ready() const { return runs_ != nullptr; }

    void run(std::uint64_t offset, std::uint64_t count) {
        runs_[used_++] = {offset, count};
        if (used_ == batchRuns) handOn();
    }

    // Hands on the runs so far and the end of them.
    void flush() {
        handOn();
        sink_.flush();
    }

private:
    void handOn() {
        if (used_ != 0) sink_.takeRuns({runs_.get(), used_});
        used_ = 0;
    }

    ProgressRunSink& sink_;
    std::unique_ptr<ProgressRun[]> runs_;
    std::size_t used_ = 0;
};

// compactText with the runs of its progress text handed to `runs` instead
// of made into text: what the program uses to make the text on a thread of
// its own. The same runs, made into lines by a ProgressText, give exactly
// the text compactText gives.
PassResult compactText(std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressRunSink& runs);

}  // namespace brv
