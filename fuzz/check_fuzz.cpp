// Fuzzing the checker: any bytes, either starting mode. Besides the
// checkers' own findings (crashes, undefined behaviour, leaks), every
// verdict must hold together:
// - it is given (memory is not short for inputs of fuzzing size);
// - its places are in the order of their offsets, inside the input, each
//   at the line and column its offset is at, with a message;
// - a stop after which the code could not be checked is the last place.
// The first input byte picks the starting mode (odd: script, even: page);
// the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "brevimo/check.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void checkLines(std::span<const unsigned char> text, const brv::Place& place) {
    std::uint64_t line = 1;
    std::uint64_t start = 0;
    for (std::uint64_t at = 0; at < place.offset; ++at)
        if (text[at] == '\n') {
            ++line;
            start = at + 1;
        }
    if (place.line != line || place.column != place.offset - start + 1) fail("a place's line or column is not its offset's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const brv::ScanMode start = (data[0] & 1) != 0 ? brv::ScanMode::Code : brv::ScanMode::Markup;
    const std::span<const unsigned char> text(data + 1, size - 1);
    const brv::Verdict verdict = brv::checkText(text, start);
    if (verdict.end != brv::CheckEnd::Checked) fail("no verdict");
    std::uint64_t previous = 0;
    for (const brv::Place& place : verdict.places) {
        if (place.offset > text.size()) fail("a place past the input's end");
        if (place.offset < previous) fail("places out of order");
        if (place.message.empty()) fail("a place without a message");
        if (place.kind == brv::PlaceKind::Stop && place.message.ends_with("could not be checked") &&
            &place != &verdict.places.back())
            fail("a place after the code that could not be checked");
        checkLines(text, place);
        if (brv::formatPlace("f", place).empty()) fail("a place that prints as nothing");
        previous = place.offset;
    }
    return 0;
}
