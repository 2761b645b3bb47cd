// The compactor: one forward pass over the bytes of a script or page that
// drops comments and the blanks and line breaks code does not need.
#pragma once

#include <span>

#include "brevimo/output_text.hpp"
#include "brevimo/pass.hpp"
#include "brevimo/progress_writer.hpp"

namespace brv {

// Runs the pass over the whole input, starting in `start` mode, appending to
// `output` and printing a progress line (the offset and a carriage return)
// before every step through `progress`. It makes its own room in `output`
// and keeps its tables on the heap, so it runs on a thread with a small
// stack (64 KiB); calls on different threads with their own arguments do
// not meet. On anything but Finished the output is incomplete and must not
// be used.
PassResult compactText(std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressWriter& progress);

}  // namespace brv
