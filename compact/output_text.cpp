#include "compact/output_text.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace brv {

OutputText::~OutputText() { std::free(data_); }

bool OutputText::reserveFor(std::uint64_t inputLength) {
    constexpr std::uint64_t headroom = 4096;
    if (inputLength > std::numeric_limits<std::size_t>::max() / 2) return false;
    const std::size_t wanted = static_cast<std::size_t>(inputLength + inputLength / 16 + headroom);
    if (wanted <= capacity_) return true;
    auto* area = static_cast<unsigned char*>(std::realloc(data_, wanted));
    if (area == nullptr) return false;
    data_ = area;
    capacity_ = wanted;
    return true;
}

bool OutputText::grow(std::size_t count) {
    // Doubling keeps growth rare and its copying amortised.
    const std::size_t limit = std::numeric_limits<std::size_t>::max();
    if (count > limit - size_) return false;
    std::size_t wanted = capacity_ < 4096 ? 4096 : capacity_;
    while (wanted - size_ < count) {
        if (wanted > limit / 2) {
            wanted = size_ + count;
            break;
        }
        wanted *= 2;
    }
    auto* area = static_cast<unsigned char*>(std::realloc(data_, wanted));
    if (area == nullptr) return false;
    data_ = area;
    capacity_ = wanted;
    return true;
}

void OutputText::put(const unsigned char* bytes, std::size_t count) {
    if (count == 0) return;
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

}  // namespace brv
