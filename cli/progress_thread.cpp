/*
 * Hands batches of progress runs from the pass to one writing thread through a ring of slots. The
 * pass fills a slot, then raises filled_; the thread writes its lines, then raises taken_, both
 * under lock_. start must have succeeded before batchRoom is called.
 */
#include "cli/progress_thread.hpp"

#include <new>
#include <system_error>

namespace brv {

bool ProgressThread::start() {
    if (!line_.ready()) return false;
    batches_.reset(new (std::nothrow) Batch[queueBatches]);
    if (batches_ == nullptr) return false;
    try {
        thread_ = std::thread(&ProgressThread::writeLines, this);
    } catch (const std::system_error&) {
        batches_.reset();
        return false;
    }
    return true;
}

// The thread reads no batch at or past filled_, so the one there is the
// pass's to write once the thread has taken enough.
ProgressRun* ProgressThread::batchRoom() {
    std::unique_lock<std::mutex> held(lock_);
    // With 16 slots, filled_ 16 and taken_ 0 wait; once taken_ is 1, slot 16 % 16 = 0 is free
    // again.
    batchTaken_.wait(held, [this] { return filled_ - taken_ < queueBatches; });
    return batches_[filled_ % queueBatches].runs;
}

void ProgressThread::takeRuns(std::size_t count) {
    // Set before filled_ rises, since the thread may read the slot from then on.
    batches_[filled_ % queueBatches].count = count;
    {
        const std::lock_guard<std::mutex> held(lock_);
        ++filled_;
    }
    batchFilled_.notify_one();
}

void ProgressThread::flush() {
    {
        const std::lock_guard<std::mutex> held(lock_);
        ended_ = true;
    }
    batchFilled_.notify_one();
}

void ProgressThread::finish() {
    // Makes a second call harmless, such as the destructor's.
    if (!thread_.joinable()) return;
    flush();
    thread_.join();
}

void ProgressThread::writeLines() {
    for (;;) {
        std::unique_lock<std::mutex> held(lock_);
        batchFilled_.wait(held, [this] { return taken_ != filled_ || ended_; });
        // Tested after ended_ wakes it too, so batches still queued are written before the thread
        // ends.
        if (taken_ == filled_) break;
        held.unlock();
        const Batch& batch = batches_[taken_ % queueBatches];
        line_.addRuns({batch.runs, batch.count});
        held.lock();
        // Raised only after addRuns, or the pass could overwrite runs still being read.
        ++taken_;
        held.unlock();
        batchTaken_.notify_one();
    }
    line_.flush();
}

}  // namespace brv
