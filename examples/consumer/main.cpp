// Compacts a script held in memory with the installed compactor and prints
// the result and a line feed: what a program that embeds brevimo needs.
#include <brevimo/compact.hpp>

#include <cstdio>
#include <span>
#include <string_view>

int main() {
    constexpr std::string_view script =
        "// Adds one.\n"
        "function next(n) {\n"
        "    var step = 1;\n"
        "    return n  +  step;\n"
        "}\n";
    const std::span<const unsigned char> input{reinterpret_cast<const unsigned char*>(script.data()),
                                               script.size()};

    brv::OutputText output;  // compactText makes the room it needs
    // The pass reports its progress a step at a time; this program has no
    // console line to keep up to date, so the text is dropped.
    brv::DiscardProgress progress;
    // ScanMode::Code: all of it is script; ScanMode::Markup would treat it
    // as a page and compact only its script blocks.
    if (brv::compactText(input, brv::ScanMode::Code, output, progress) != brv::PassEnd::Finished) {
        std::puts("cannot be compacted safely, or out of memory");
        return 1;
    }
    const std::span<const unsigned char> result = output.bytes();
    std::fwrite(result.data(), 1, result.size(), stdout);
    std::putchar('\n');
    return std::fflush(stdout) == 0 ? 0 : 1;
}
