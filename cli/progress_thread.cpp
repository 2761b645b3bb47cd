#include "cli/progress_thread.hpp"

#include <algorithm>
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

// Each batch is copied into the queue: the record's own batch is filled
// again at once.
void ProgressThread::takeRuns(std::span<const ProgressRun> runs) {
    while (!runs.empty()) {
        const std::size_t count = std::min(runs.size(), ProgressRecord::batchRuns);
        std::unique_lock<std::mutex> held(lock_);
        batchTaken_.wait(held, [this] { return filled_ - taken_ < queueBatches; });
        held.unlock();
        // The thread reads no batch at or past filled_, so this one is ours.
        Batch& batch = batches_[filled_ % queueBatches];
        batch.count = count;
        std::copy_n(runs.data(), count, batch.runs);
        held.lock();
        ++filled_;
        held.unlock();
        batchFilled_.notify_one();
        runs = runs.subspan(count);
    }
}

void ProgressThread::flush() {
    {
        const std::lock_guard<std::mutex> held(lock_);
        ended_ = true;
    }
    batchFilled_.notify_one();
}

void ProgressThread::finish() {
    if (!thread_.joinable()) return;
    flush();
    thread_.join();
}

void ProgressThread::writeLines() {
    for (;;) {
        std::unique_lock<std::mutex> held(lock_);
        batchFilled_.wait(held, [this] { return taken_ != filled_ || ended_; });
        if (taken_ == filled_) break;
        held.unlock();
        const Batch& batch = batches_[taken_ % queueBatches];
        line_.takeRuns({batch.runs, batch.count});
        held.lock();
        ++taken_;
        held.unlock();
        batchTaken_.notify_one();
    }
    line_.flush();
}

}  // namespace brv
