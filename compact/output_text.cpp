/*
 * Keeps the output in one contiguous area, replaced by a larger one when room runs out. reserveFor
 * sizes it from the input's length and grow enlarges it on demand, both through moveTo. put
 * appends without checking capacity, so the room must be there first.
 */
#include "brevimo/output_text.hpp"

#include "compact/large_area.hpp"

#include <cstring>
#include <limits>

namespace brv {

OutputText::~OutputText() { releaseArea({data_, reserved_}); }

bool OutputText::reserveFor(std::uint64_t inputLength) {
    constexpr std::uint64_t headroom = 4096;
    // Half the range leaves room for the sixteenth and the headroom without overflow.
    if (inputLength > std::numeric_limits<std::size_t>::max() / 2) return false;
    const auto wanted = static_cast<std::size_t>(inputLength + inputLength / 16 + headroom);
    return wanted <= capacity_ || moveTo(wanted);
}

bool OutputText::moveTo(std::size_t capacity) {
    // Allocated before the old area goes, so a failure leaves the text intact.
    const LargeArea area = allocateArea(capacity);
    if (area.bytes == nullptr) return false;
    if (size_ > 0) std::memcpy(area.bytes, data_, size_);
    releaseArea({data_, reserved_});
    data_ = area.bytes;
    reserved_ = area.reserved;
    capacity_ = capacity;
    return true;
}

bool OutputText::grow(std::size_t count) {
    // Doubling keeps growth rare and its copying amortised.
    const std::size_t limit = std::numeric_limits<std::size_t>::max();
    if (count > limit - size_) return false;
    std::size_t wanted = capacity_ < 4096 ? 4096 : capacity_;
    // With 4000 of 4096 bytes used, a count of 5000 gives 16384.
    while (wanted - size_ < count) {
        if (wanted > limit / 2) {
            wanted = size_ + count;
            break;
        }
        wanted *= 2;
    }
    return moveTo(wanted);
}

void OutputText::put(const unsigned char* bytes, std::size_t count) {
    if (count == 0) return;
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

}  // namespace brv
