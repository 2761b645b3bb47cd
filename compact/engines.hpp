// The engines that run the pass. Every engine gives exactly what the step
// machine (compact/step_machine.hpp) gives alone: the same output, progress
// text and end. They differ only in how fast they find the bytes that need
// a rule. compactText takes the best one this processor runs; the tests and
// the fuzz target run each one by name.
#pragma once

#include <span>

#include "compact/compact.hpp"

namespace brv {

class StepMachine;
class ProgressRunSink;

enum class Engine : unsigned char {
    StepMachine,  // one step at a time: the definition, and any processor
    Avx2,         // 64-byte blocks classified into bit masks (x86-64 with AVX2, BMI1 and BMI2)
    // An AVX-512 engine would go here, and in engineRuns and bestEngine.
};

// Whether this processor can run `engine`.
bool engineRuns(Engine engine);

// The fastest engine this processor runs.
Engine bestEngine();

// compactText with a chosen engine; one this processor cannot run falls
// back to the step machine.
PassResult compactWith(Engine engine, std::span<const unsigned char> input, ScanMode start, OutputText& output,
                    ProgressWriter& progress);
PassResult compactWith(Engine engine, std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressRunSink& runs);

// The pass from the machine's state to the end of the input, or to a stop.
PassEnd runSteps(StepMachine& machine);
PassEnd runAvx2(StepMachine& machine);

}  // namespace brv
