// Memory for the large areas of a run (the input, the output), taken in
// transparent huge pages where the system has them: a fresh 4 KiB page
// costs a fault each, which for areas of many megabytes is a good part of
// a whole run; a 2 MiB page costs one fault per 512 of them.
#pragma once

#include <cstddef>

namespace brv {

struct LargeArea {
    unsigned char* bytes = nullptr;  // nullptr when memory is short
    std::size_t reserved = 0;        // what releaseArea needs back
};

// At least `length` bytes, not cleared; a length of zero gives a small area.
LargeArea allocateArea(std::size_t length);
void releaseArea(LargeArea area);

}  // namespace brv
