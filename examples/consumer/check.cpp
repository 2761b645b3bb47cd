// Checks a script held in memory with the installed checker and prints its
// reports and summary: what a program that wants brv-check's verdicts needs.
#include <brevimo/check.hpp>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

int main() {
    constexpr std::string_view script =
        "function lookup(key) {\n"
        "    if (key in cache) return cache[key];\n"
        "}\n";
    const std::span<const unsigned char> input{reinterpret_cast<const unsigned char*>(script.data()),
                                               script.size()};
    const brv::Verdict verdict = brv::checkText(input, brv::startModeFor("lookup.js"));
    if (verdict.end != brv::CheckEnd::Checked) return 2;
    std::string report;
    for (const brv::Place& place : verdict.places) report += brv::formatPlace("lookup.js", place);
    report += brv::formatSummary("lookup.js", verdict.places.size());
    std::fwrite(report.data(), 1, report.size(), stdout);
    return verdict.places.empty() ? 0 : 1;
}
