// The progress text made and written on a thread of its own, beside the
// pass: the pass hands over only the runs of steps whose lines are due, and
// this thread turns them into lines and writes them, so that the pass does
// neither the digits nor the writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "compact/progress_runs.hpp"
#include "compact/progress_text.hpp"

namespace brv {

class ProgressThread final : public ProgressRunSink {
public:
    explicit ProgressThread(ProgressWriter& writer) : line_(writer) {}
    ProgressThread(const ProgressThread&) = delete;
    ProgressThread& operator=(const ProgressThread&) = delete;
    ~ProgressThread() { finish(); }

    // Takes the memory and starts the thread; false when either cannot be
    // had, and the pass is then to write its text itself. From here until
    // finish, the writer belongs to the thread.
    bool start();

    // The pass's side: each batch is written into the queue, and a full
    // queue waits for the thread.
    ProgressRun* batchRoom() override;
    void takeRuns(std::size_t count) override;
    void flush() override;

    // Waits until every line has been written. Nothing else may be written
    // to the writer before; after it, the writer is the caller's again.
    void finish();

private:
    // A few MiB at most, whatever the input's size.
    static constexpr std::size_t queueBatches = 16;
    struct Batch {
        std::size_t count;
        ProgressRun runs[batchRuns];
    };

    void writeLines();

    ProgressText line_;
    std::unique_ptr<Batch[]> batches_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable batchFilled_;  // or the runs ended
    std::condition_variable batchTaken_;
    std::size_t filled_ = 0;  // batches handed in so far
    std::size_t taken_ = 0;   // batches written so far
    bool ended_ = false;
};

}  // namespace brv
