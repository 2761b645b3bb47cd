// Memory for the benchmarks' large buffers, in transparent huge pages where
// the system has them. A fresh 4 KiB page costs a fault each (and, on a
// virtual machine, often a second fault in the host), which for a 10 MB
// buffer is several milliseconds; a 2 MiB page costs one fault per 512 of
// them. A huge page is also one piece of physical memory, so a buffer that
// is filled over and over runs at the same speed every time: in 4 KiB pages
// the floor's block was filled at 1.7 or 3.1 ms a run depending on where
// its pages happened to land.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace brv::bench {

// `length` bytes starting on a 2 MiB boundary, or nullptr. Never freed: the
// process ends first.
inline unsigned char* hugeArea(std::size_t length) {
    constexpr std::size_t huge = std::size_t{2} << 20;
    const std::size_t size = (length + huge - 1) / huge * huge + (length == 0 ? huge : 0);
    void* p = ::mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* start = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(p) + huge - 1) / huge * huge);
    ::madvise(start, size, MADV_HUGEPAGE);
    return start;
}

}  // namespace brv::bench
