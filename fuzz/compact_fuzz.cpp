// Fuzzing the pass: any bytes, either starting mode. Besides the checkers'
// own findings (crashes, undefined behaviour, leaks) it holds every run to
// what must be true of any input:
// - the guards (internal errors 2 and 3) never fire, nor does a shortage of memory;
// - the progress text is one "N\r" line per step, the offsets starting at 0,
//   strictly increasing and below the input's length;
// - a page with no "<script" in any case comes out byte for byte;
// - the output is at most twice the input (see outputBound);
// - every engine this processor runs agrees with the step machine on
//   everything: the end and where it came, the progress text and the output;
// - a pass resumed from any state taken on the way, over the same text or
//   over one changed after it, gives what the whole pass gives (resumeFault),
//   and so does one taken up to an offset and on from there (compactUpTo).
//
// BRV_FUZZ_ENGINE=avx2 or =steps (an engine's name in `engines`) in the
// environment makes that engine the one whose run the properties above are
// checked on (by default the one compactText takes); the others are still
// held to the step machine.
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

#include "brevimo/compact.hpp"
#include "compact/engines.hpp"
#include "tests/pass_run.hpp"

namespace {

using namespace brv;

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

// The engine whose runs are checked first: BRV_FUZZ_ENGINE, else the best.
Engine checkedEngine() {
    const char* name = std::getenv("BRV_FUZZ_ENGINE");
    const std::string_view chosen = name == nullptr ? "" : name;
    if (chosen.empty()) return bestEngine();
    for (const EngineName& e : engines)
        if (e.name == chosen) {
            if (!engineRuns(e.engine)) fail("BRV_FUZZ_ENGINE names an engine this processor does not run");
            return e.engine;
        }
    fail("BRV_FUZZ_ENGINE names no engine");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ScanMode start = (data[0] & 1) ? ScanMode::Code : ScanMode::Markup;
    std::span<const unsigned char> text(data + 1, size - 1);

    static const Engine checked = checkedEngine();
    const PassRun run = runPass(text, start, checked);
    if (run.end == PassEnd::InternalError2 || run.end == PassEnd::InternalError3) fail("a guard fired");
    if (run.end == PassEnd::OutOfMemory) fail("out of memory on a small input");
    if (const char* fault = progressFault(run.progress, text.size())) fail(fault);
    if (run.output.size() > outputBound(text.size())) fail("output longer than the bound");
    if (start == ScanMode::Markup && !holdsScriptTag(text) &&
        run.output != std::string_view(reinterpret_cast<const char*>(text.data()), text.size()))
        fail("a page without scripts changed");

    const PassRun byStep = checked == Engine::StepMachine ? run : runPass(text, start, Engine::StepMachine);
    for (const Engine engine : runnableEngines()) {
        if (engine == Engine::StepMachine) continue;
        const PassRun other = engine == checked ? run : runPass(text, start, engine);
        if (other.end != byStep.end || other.offset != byStep.offset) fail("an engine and the step machine end differently");
        if (other.progress != byStep.progress) fail("an engine and the step machine print different progress");
        if (byStep.end == PassEnd::Finished && other.output != byStep.output)
            fail("an engine and the step machine write different output");
    }

    // States some eight times a pass, at block ends, and on short texts at
    // every byte (a pass resumed from each is quadratic); by the first
    // byte's next bits, over the same text, one with a byte flipped halfway,
    // or one cut there.
    const std::string changed = [&] {
        std::string c(reinterpret_cast<const char*>(text.data()), text.size());
        if (c.empty()) return c;
        switch ((data[0] >> 1) & 3) {
            case 1: c[c.size() / 2] = static_cast<char>(c[c.size() / 2] ^ 0x20); break;
            case 2: c.resize(c.size() / 2); break;
            default: break;
        }
        return c;
    }();
    const std::span<const unsigned char> then(reinterpret_cast<const unsigned char*>(changed.data()), changed.size());
    for (const Engine engine : runnableEngines())
        for (const std::uint64_t every : {(text.size() / 8 / 64 + 1) * 64, std::uint64_t{1}}) {
            if (every == 1 && text.size() > 64) continue;
            if (const char* fault = resumeFault(text, then, start, engine, every)) fail(fault);
        }

    // Taken up to an offset, and on from the state there: the whole pass.
    if (byStep.end == PassEnd::Finished)
        for (const std::size_t at : {text.size() / 3, 2 * text.size() / 3}) {
            OutputText output;
            DiscardRuns runs;
            PassState reached;
            if (compactUpTo(text, startState(start), output, runs, at, reached) != PassEnd::Finished)
                fail("a pass taken up to an offset stops where the whole pass does not");
            if (reached.scan.cursor < at) fail("a pass taken up to an offset ends short of it");
            const std::string_view before = std::string_view(byStep.output).substr(0, reached.outputLength);
            if (runFrom(text, reached, before, Engine::StepMachine, 0).output != byStep.output)
                fail("a pass taken up to an offset goes on to another output");
        }
    return 0;
}
