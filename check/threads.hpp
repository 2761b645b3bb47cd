// Running jobs on a few threads: the checker's pieces, and brv-check's files.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <malloc.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace brv {

// Gives back to the system what the C library keeps of the memory the
// threads freed, in each thread's heap. Not where a sanitizer stands in for
// the C library's allocator: its heaps are then never set up, and asking
// them to give back reads through a null pointer.
inline void giveBackFreedMemory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return;
#else
    malloc_trim(0);
#endif
#else
    malloc_trim(0);
#endif
}

// The threads to use when none are asked for: one per core.
inline std::size_t coreCount() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

// Runs job(k) for every k < count on up to `threads` threads, the caller's
// among them. A thread that cannot be started leaves its share to the
// others; what a job throws (a shortage of memory) is thrown again here once
// all are done, and the jobs not started by then are not run.
template <typename Job>
void forEachOnThreads(std::size_t count, std::size_t threads, Job job) {
    std::atomic<std::size_t> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            for (std::size_t k = next++; k < count; k = next++) job(k);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failing);
            if (!failure) failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> workers;
    try {
        for (std::size_t t = 1; t < std::min(threads, count); ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads, then.
    }
    work();
    for (std::thread& w : workers) w.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace brv
