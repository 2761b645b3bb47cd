// Fuzzing the checker: any bytes, either starting mode. Besides the
// checkers' own findings (crashes, undefined behaviour, leaks), every
// verdict must hold together:
// - it is given (memory is not short for inputs of fuzzing size);
// - its places are in the order of their offsets, inside the input, each
//   at the line and column its offset is at, with a message;
// - a stop after which the code could not be checked is the last place.
// Its places in every report form: each JSON line and the SARIF log are
// strict JSON, whatever the bytes of the snippets and of the file's name.
// Each input is also fixed (brv-check --fix), and the result held to two
// rules:
// - the fixed text means what the input meant, by the checker's own
//   reading (meaningOf: its tokens with the rewrite forms read back);
// - it has no place left, or the verdict of the fixed text names each one,
//   as a check of it run anew does.
// The first input byte picks the starting mode (odd: script, even: page);
// the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/check.hpp"
#include "check/meaning.hpp"
#include "check/report_forms.hpp"
#include "tests/json_value.hpp"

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

void checkReportForms(std::span<const unsigned char> text, const std::vector<brv::Place>& places) {
    constexpr std::string_view name = "f \xff\x01.js";
    brv::Report json(brv::ReportForm::Json, {});
    const std::string lines = json.places(name, text, places) + json.summary(name, places.size());
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        if (end == std::string::npos || !json_value::parse(std::string_view(lines).substr(at, end - at)))
            fail("a JSON report line that is not JSON");
        at = end + 1;
    }
    brv::Report sarif(brv::ReportForm::Sarif, {});
    const std::string log = sarif.start("0") + sarif.places(name, text, places) + sarif.finish();
    if (!json_value::parse(log)) fail("a SARIF log that is not JSON");
    brv::Report terminal(brv::ReportForm::Text, {.caret = true, .colour = true});
    if (!places.empty() && terminal.places(name, text, places).empty()) fail("places that print as nothing on a terminal");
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
    checkReportForms(text, verdict.places);

    const brv::FixedText fixed = brv::fixText(text, start);
    if (fixed.verdict.end != brv::CheckEnd::Checked) fail("no verdict of the fixed text");
    const brv::Verdict again = brv::checkText(fixed.text, start);
    bool same = again.places.size() == fixed.verdict.places.size();
    for (std::size_t k = 0; same && k < again.places.size(); ++k)
        same = again.places[k].offset == fixed.verdict.places[k].offset && again.places[k].kind == fixed.verdict.places[k].kind;
    if (!same) fail("the fixed text has places its verdict does not name");
    if (fixed.fixedCount == 0 && !std::equal(text.begin(), text.end(), fixed.text.begin(), fixed.text.end()))
        fail("a text changed with nothing fixed");
    if (fixed.fixedCount > 0 && brv::meaningOf(fixed.text, start) != brv::meaningOf(text, start))
        fail("a fix changed what the code means");
    return 0;
}
