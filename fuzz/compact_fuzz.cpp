// Fuzzing the pass: any bytes, either starting mode. Besides the checkers'
// own findings (crashes, undefined behaviour, leaks) it holds every run to
// what must be true of any input:
// - the guards (internal errors 2 and 3) never fire, nor does a shortage of memory;
// - the progress text is one "N\r" line per step, the offsets starting at 0,
//   strictly increasing and below the input's length;
// - a page with no "<script" in any case comes out byte for byte;
// - the output is at most twice the input (see outputBound);
// - the wide scan and the byte-at-a-time rules agree on everything.
//
// The first input byte picks the starting mode (odd: script, even: page);
// the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "compact/compact.hpp"
#include "compact/plain_code.hpp"
#include "tests/pass_run.hpp"

namespace {

using namespace brv;

PassRun compactWith(std::span<const unsigned char> text, ScanMode start, bool wide) {
    useWideScan(wide);
    PassRun run = runPass(text, start);
    if (!run.reserved) std::abort();
    return run;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// The largest growth of any rule is the "-->" inside a line comment: one step
// writes six bytes, and the next "-->" can start no sooner than three bytes
// on, so a run of them is at most two bytes out per byte in. Every other rule
// writes at most what it reads plus one: "<!--" becomes five bytes, and the
// blank written for an "else" or "return" comes once per four or six bytes
// of the word. Nothing grows by more than twice what it consumes.
std::size_t outputBound(std::size_t inputLength) { return 2 * inputLength; }

bool holdsScriptTag(std::span<const unsigned char> text) {
    static constexpr std::string_view tag = "<script";
    for (std::size_t i = 0; i + tag.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < tag.size()) {
            unsigned char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
            if (c != static_cast<unsigned char>(tag[k])) break;
            ++k;
        }
        if (k == tag.size()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ScanMode start = (data[0] & 1) ? ScanMode::Code : ScanMode::Markup;
    std::span<const unsigned char> text(data + 1, size - 1);

    const PassRun wide = compactWith(text, start, true);
    if (wide.end == PassEnd::InternalError2 || wide.end == PassEnd::InternalError3) fail("a guard fired");
    if (wide.end == PassEnd::OutOfMemory) fail("out of memory on a small input");
    if (const char* fault = progressFault(wide.progress, text.size())) fail(fault);
    if (wide.output.size() > outputBound(text.size())) fail("output longer than the bound");
    if (start == ScanMode::Markup && !holdsScriptTag(text) &&
        wide.output != std::string_view(reinterpret_cast<const char*>(text.data()), text.size()))
        fail("a page without scripts changed");

    const PassRun plain = compactWith(text, start, false);
    if (plain.end != wide.end) fail("wide scan and byte-at-a-time rules end differently");
    if (plain.progress != wide.progress) fail("wide scan and byte-at-a-time rules print different progress");
    if (plain.end == PassEnd::Finished && plain.output != wide.output)
        fail("wide scan and byte-at-a-time rules write different output");
    return 0;
}
