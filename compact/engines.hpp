// The engines that run the pass. Every engine gives exactly what the step
// machine (compact/step_machine.hpp) gives alone: the same output, progress
// text and end. They differ only in how fast they find the bytes that need
// a rule. compactText takes the best one this processor runs; the tests and
// the fuzz target run each one by name.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "brevimo/output_text.hpp"
#include "brevimo/pass.hpp"
#include "brevimo/progress_writer.hpp"

namespace brv {

class StepMachine;
class ProgressRunSink;

// ORDER: slowest first, as `engines` lists them.
enum class Engine : unsigned char {
    StepMachine,  // one step at a time: the definition, and any processor
    Avx2,         // 64-byte blocks classified into bit masks (x86-64 with AVX2, BMI1, BMI2 and POPCNT)
    // An AVX-512 engine would go here, in `engines`, and in engineRuns and compactWith.
};

struct EngineName {
    Engine engine;
    std::string_view name;   // as BRV_FUZZ_ENGINE names it
    std::string_view title;  // as the tests print it
};

// Every engine, the step machine first: what the tests and the fuzz target
// run each input through.
constexpr std::array<EngineName, 2> engines = {{
    {Engine::StepMachine, "steps", "step machine"},
    {Engine::Avx2, "avx2", "AVX2"},
}};

constexpr bool enginesInOrder() {
    for (std::size_t i = 0; i < engines.size(); ++i)
        if (static_cast<std::size_t>(engines[i].engine) != i) return false;
    return true;
}
static_assert(enginesInOrder(), "engines lists the engines in the order of Engine");

// Whether this processor can run `engine`.
bool engineRuns(Engine engine);

// The fastest engine this processor runs: the last of `engines` that it runs.
Engine bestEngine();

// compactText with a chosen engine; one this processor cannot run falls
// back to the step machine.
PassResult compactWith(Engine engine, std::span<const unsigned char> input, ScanMode start, OutputText& output,
                    ProgressWriter& progress);
PassResult compactWith(Engine engine, std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressRunSink& runs);

// A run of steps from the machine's state up to the first step boundary at
// or past `until` (the end of the input, or a multiple of 64 before it), or
// to a stop, with the output's length set where they got. Where the output's
// end is a local of the run's own, through the loop, it stays in a
// register: an end passed in by reference would be kept live beside it.
PassEnd runSteps(StepMachine& machine, std::uint64_t until);
PassEnd runAvx2(StepMachine& machine, std::uint64_t until);

}  // namespace brv
