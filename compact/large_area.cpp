#include "compact/large_area.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace brv {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
// Smaller areas come from malloc: rounding them up to whole huge pages
// would cost more resident memory than the faults it saves.
constexpr std::size_t hugeFrom = 2 * hugePage;

}  // namespace

LargeArea allocateArea(std::size_t length) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (length >= hugeFrom && length <= SIZE_MAX - 2 * hugePage) {
        const std::size_t size = (length + hugePage - 1) / hugePage * hugePage;
        // Map one huge page more, then keep the part that starts on a boundary.
        void* mapped = ::mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return {};
        const auto base = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t start = (base + hugePage - 1) / hugePage * hugePage;
        if (start > base) ::munmap(mapped, start - base);
        ::munmap(reinterpret_cast<void*>(start + size), hugePage - (start - base));
        ::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
        return {reinterpret_cast<unsigned char*>(start), size};
    }
#endif
    auto* bytes = static_cast<unsigned char*>(std::malloc(length == 0 ? 1 : length));
    return {bytes, bytes == nullptr ? 0 : length};
}

void releaseArea(LargeArea area) {
    if (area.bytes == nullptr) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (area.reserved >= hugeFrom) {
        ::munmap(area.bytes, area.reserved);
        return;
    }
#endif
    std::free(area.bytes);
}

}  // namespace brv
